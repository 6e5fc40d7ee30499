/*
 * Reads the system's boot-time clock through one shared object.
 */
#include "palvex_pdf/core/boot_clock.h"

#include <ctime>

namespace app {
namespace {

class SystemBootClock final : public BootClock {
public:
    [[nodiscard]] std::int64_t microsecondsSinceBoot() const override
    {
        timespec now{};
        clock_gettime(CLOCK_BOOTTIME, &now);
        // Nanoseconds are cut, not rounded: 3 s and 5,999 ns give 3,000,005.
        return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
    }
};

} // namespace

BootClock& BootClock::system()
{
    static SystemBootClock clock;
    return clock;
}

} // namespace app
