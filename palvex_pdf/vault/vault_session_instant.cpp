/*
 * Moves, compares and measures session deadlines on a wall clock and a boot clock side by side,
 * doing the arithmetic in whole microseconds.
 */
#include "palvex_pdf/vault/vault_session_instant.h"

#include <algorithm>

namespace app {

VaultSessionInstant VaultSessionInstant::plus(std::chrono::microseconds delta) const
{
    return {DateTime::fromMicrosecondsSinceEpoch(wall.microsecondsSinceEpoch() + delta.count(), wall.isUtc()), bootMicros + delta.count()};
}

bool VaultSessionInstant::reachedAt(const VaultSessionInstant& now) const
{
    return now.wall.microsecondsSinceEpoch() >= wall.microsecondsSinceEpoch() || now.bootMicros >= bootMicros;
}

std::chrono::milliseconds VaultSessionInstant::leftAt(const VaultSessionInstant& now) const
{
    const std::int64_t micros = std::min(wall.microsecondsSinceEpoch() - now.wall.microsecondsSinceEpoch(), bootMicros - now.bootMicros);
    // Adding 999 rounds a part of a millisecond up: 1 microsecond left gives 1 ms, and 1001 give 2
    // ms. A passed deadline is negative and is raised to 0.
    return std::chrono::milliseconds(std::max<std::int64_t>(0, (micros + 999) / 1000));
}

VaultSessionClock::VaultSessionClock(Wall wall, BootClock& boot)
    : wall_(wall ? std::move(wall) : Wall([] { return DateTime::nowLocal(); })), boot_(boot)
{
}

VaultSessionInstant VaultSessionClock::now() const { return {wall_(), boot_.microsecondsSinceBoot()}; }

} // namespace app
