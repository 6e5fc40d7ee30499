// Guards the two-clock deadline of an unlocked vault: it has passed when either the time of day
// or the boot clock reached it, so a clock set back or a suspended machine (whose timers stand
// still) never leaves a vault open past its limit, and the time left is the nearer clock's.
#include "palvex_pdf/vault/vault_session_instant.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using namespace std::chrono_literals;

TEST(VaultSessionInstantTest, EitherClockReachingTheDeadlineEndsTheSession)
{
    const VaultSessionInstant start{DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000, false), 42'000'000};
    const VaultSessionInstant deadline = start.plus(3min);
    const struct {
        const char* what;
        std::chrono::microseconds wallMoved;
        std::chrono::microseconds bootMoved;
        bool reached;
        std::chrono::milliseconds left;
    } cases[] = {
        {"both a minute on", 1min, 1min, false, 2min},
        {"both at the deadline", 3min, 3min, true, 0ms},
        {"slept an hour, clock set back", -2h, 1h, true, 0ms},
        {"clock set back only", -2h, 1min, false, 2min},
        {"clock set forward past it", 4min, 1min, true, 0ms},
        {"a microsecond short", 3min - 1us, 3min - 1us, false, 1ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const VaultSessionInstant now{DateTime::fromMicrosecondsSinceEpoch(start.wall.microsecondsSinceEpoch() + c.wallMoved.count(), false),
                                      start.bootMicros + c.bootMoved.count()};
        EXPECT_EQ(deadline.reachedAt(now), c.reached);
        EXPECT_EQ(deadline.leftAt(now), c.left);
    }
}

} // namespace
} // namespace app
