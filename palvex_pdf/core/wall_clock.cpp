/*
 * Reads the system time through DateTime, in UTC, and hands it out through one clock object shared
 * by the process.
 */
#include "palvex_pdf/core/wall_clock.h"

#include "palvex_pdf/core/date_time.h"

namespace app {

namespace {

class SystemWallClock final : public WallClock {
public:
    [[nodiscard]] std::int64_t microsecondsSinceEpoch() const override { return DateTime::nowUtc().microsecondsSinceEpoch(); }
};

} // namespace

WallClock& WallClock::system()
{
    static SystemWallClock clock;
    return clock;
}

} // namespace app
