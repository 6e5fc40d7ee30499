#pragma once

#include <cstdint>

namespace app {

// Where screens read the time of day, beside TimerSource for elapsed time: names made from the
// current time (temporary files, preview ids) take one of these, so tests can make two screens
// ask in the same microsecond.
class WallClock {
public:
    virtual ~WallClock() = default;

    [[nodiscard]] virtual std::int64_t microsecondsSinceEpoch() const = 0;

    // The real clock of the system.
    static WallClock& system();
};

} // namespace app
