#pragma once

#include <QCoroTask>

#include <functional>

class QWidget;

namespace app {

// Runs `callback` once the window of `context` has painted its next frame, so whatever that frame
// stopped using (an old viewer's file, an old adapter) may go; when nothing of it is shown (no
// context, hidden, not yet shown) it runs on the next turn of the event loop. The callback runs
// even if `context` is destroyed meanwhile: callers that touch `context` check it themselves.
void afterNextFrame(QWidget* context, std::function<void()> callback);

// The same as an awaitable step.
QCoro::Task<> nextFrame(QWidget* context);

} // namespace app
