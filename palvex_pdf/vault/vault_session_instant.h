#pragma once

#include "palvex_pdf/core/boot_clock.h"
#include "palvex_pdf/core/date_time.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace app {

// A moment of an unlocked vault session on two clocks: the time of day, which deadlines are
// exchanged in, and the boot clock, which counts suspend and ignores a clock that is set. A
// deadline has passed when either clock has reached it, so neither sleeping through it nor
// setting the clock back keeps a vault open past its limit.
struct VaultSessionInstant {
    DateTime wall;
    std::int64_t bootMicros = 0;

    [[nodiscard]] VaultSessionInstant plus(std::chrono::microseconds delta) const;
    // This deadline has passed at `now`.
    [[nodiscard]] bool reachedAt(const VaultSessionInstant& now) const;
    // How long until this deadline by the nearer of the two clocks, rounded up to a millisecond;
    // zero when it has passed.
    [[nodiscard]] std::chrono::milliseconds leftAt(const VaultSessionInstant& now) const;

    friend bool operator==(const VaultSessionInstant&, const VaultSessionInstant&) = default;
};

// Reads both clocks at once.
class VaultSessionClock {
public:
    using Wall = std::function<DateTime()>;

    // The local time of day of `wall` (the system's when empty) and `boot`.
    explicit VaultSessionClock(Wall wall = {}, BootClock& boot = BootClock::system());

    [[nodiscard]] VaultSessionInstant now() const;
    [[nodiscard]] DateTime wallNow() const { return wall_(); }
    [[nodiscard]] BootClock& boot() const { return boot_; }

private:
    Wall wall_;
    BootClock& boot_;
};

} // namespace app
