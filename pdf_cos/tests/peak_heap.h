#pragma once

// The most heap a piece of work held at once, for tests that bound what hostile input may cost in
// memory without timing anything. It reads the AddressSanitizer allocator's own count, so it is
// available in the sanitizer build (the test preset) and reports itself unavailable elsewhere.

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// GCC ships no allocator_interface.h; its sanitizer runtime has these functions all the same.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, std::size_t), void (*freeHook)(const volatile void*));
std::size_t __sanitizer_get_current_allocated_bytes();
}
#endif

namespace pdf::testing {

class PeakHeap {
public:
    // Starts measuring from the heap in use now.
    PeakHeap()
    {
#if defined(__SANITIZE_ADDRESS__)
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
        installed_ = installed;
        start_ = __sanitizer_get_current_allocated_bytes();
        peak().store(start_, std::memory_order_relaxed);
#endif
    }

    [[nodiscard]] bool available() const { return installed_; }

    // Heap held at the worst moment since construction, beyond what was held at construction.
    [[nodiscard]] std::size_t bytes() const
    {
        const std::size_t worst = peak().load(std::memory_order_relaxed);
        return worst > start_ ? worst - start_ : 0;
    }

private:
    static std::atomic<std::size_t>& peak()
    {
        static std::atomic<std::size_t> value { 0 };
        return value;
    }

#if defined(__SANITIZE_ADDRESS__)
    static void onMalloc(const volatile void*, std::size_t)
    {
        const std::size_t now = __sanitizer_get_current_allocated_bytes();
        std::size_t seen = peak().load(std::memory_order_relaxed);
        while (now > seen && !peak().compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
        }
    }
    static void onFree(const volatile void*) { }
#endif

    bool installed_ = false;
    std::size_t start_ = 0;
};

} // namespace pdf::testing
