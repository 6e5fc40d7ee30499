#pragma once

#include <functional>

class QThreadPool;

namespace host {

// What runs on the GUI thread once the work is done; empty for nothing.
using GuiContinuation = std::function<void()>;

// The host's one way to keep blocking work (child processes, conversions, the keyring) off the
// window: `work` runs on a worker of `pool` (Qt's global pool unless given) and the continuation
// it returns runs afterwards on the GUI thread. `work` handles its own failures: one that escapes
// it is logged and nothing follows.
void runOffThread(std::function<GuiContinuation()> work, QThreadPool* pool = nullptr);

// Runs `work` on the GUI thread from any thread, after what that thread is doing now.
void onGuiThread(std::function<void()> work);

} // namespace host
