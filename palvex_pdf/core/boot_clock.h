#pragma once

#include <cstdint>

namespace app {

// Elapsed time since the machine started, suspend included, untouched when the time of day is
// set: what a deadline protecting secrets is measured on beside the wall clock, since a QTimer's
// monotonic clock stops while the machine sleeps.
class BootClock {
public:
    virtual ~BootClock() = default;

    [[nodiscard]] virtual std::int64_t microsecondsSinceBoot() const = 0;

    // CLOCK_BOOTTIME of the system.
    static BootClock& system();
};

} // namespace app
