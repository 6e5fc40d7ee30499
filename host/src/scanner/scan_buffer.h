#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <cstdint>
#include <functional>
#include <span>

namespace host {

// Zeroes a buffer of scanned content and frees it. The hook set for tests sees the buffer's former
// extent after the zeroing and before the memory goes back, so a test can tell that nothing of a
// page stayed behind.
void dropScanBuffer(app::SecureBytes& bytes);
// The same for memory another library owns and frees: zeroed and shown to the hook.
void wipeScanBuffer(std::span<std::uint8_t> bytes);

using ScanBufferHook = std::function<void(std::span<const std::uint8_t> zeroed)>;
// An empty hook removes it. Called on whichever thread drops the buffer.
void setScanBufferHookForTesting(ScanBufferHook hook);

} // namespace host
