#include "scanner/scan_buffer.h"

#include <mutex>

namespace host {

namespace {

std::mutex hookMutex;
ScanBufferHook& hook()
{
    static ScanBufferHook instance;
    return instance;
}

} // namespace

void dropScanBuffer(app::SecureBytes& bytes)
{
    const std::uint8_t* start = bytes.data();
    const std::size_t size = bytes.size();
    // Zeroing empties the buffer but keeps its storage, so the hook still reads memory we own.
    bytes.wipe();
    {
        const std::lock_guard lock(hookMutex);
        if (hook() && size > 0) {
            hook()(std::span(start, size));
        }
    }
    bytes = app::SecureBytes();
}

void setScanBufferHookForTesting(ScanBufferHook newHook)
{
    const std::lock_guard lock(hookMutex);
    hook() = std::move(newHook);
}

} // namespace host
