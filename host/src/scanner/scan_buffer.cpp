#include "scanner/scan_buffer.h"

#include <openssl/crypto.h>

#include <mutex>

namespace host {

namespace {

std::mutex hookMutex;
ScanBufferHook& hook()
{
    static ScanBufferHook instance;
    return instance;
}

void showToHook(std::span<const std::uint8_t> zeroed)
{
    const std::lock_guard lock(hookMutex);
    if (hook() && !zeroed.empty()) {
        hook()(zeroed);
    }
}

} // namespace

void dropScanBuffer(app::SecureBytes& bytes)
{
    const std::uint8_t* start = bytes.data();
    const std::size_t size = bytes.size();
    // Zeroing empties the buffer but keeps its storage, so the hook still reads memory we own.
    bytes.wipe();
    showToHook(std::span(start, size));
    bytes = app::SecureBytes();
}

void wipeScanBuffer(std::span<std::uint8_t> bytes)
{
    if (!bytes.empty()) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    showToHook(bytes);
}

void setScanBufferHookForTesting(ScanBufferHook newHook)
{
    const std::lock_guard lock(hookMutex);
    hook() = std::move(newHook);
}

} // namespace host
