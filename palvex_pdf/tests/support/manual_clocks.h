#pragma once

#include "palvex_pdf/core/boot_clock.h"
#include "palvex_pdf/core/wall_clock.h"

#include <cstdint>

namespace app::testing {

// The time of day as the test sets it.
class ManualWallClock final : public WallClock {
public:
    std::int64_t now = 1'700'000'000'000'000;
    [[nodiscard]] std::int64_t microsecondsSinceEpoch() const override { return now; }
};

// Time since boot as the test sets it: moved with the time of day, or alone for a suspend.
class ManualBootClock final : public BootClock {
public:
    std::int64_t now = 9'000'000'000;
    [[nodiscard]] std::int64_t microsecondsSinceBoot() const override { return now; }
};

} // namespace app::testing
