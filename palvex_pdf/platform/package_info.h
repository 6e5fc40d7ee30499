#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace channels {
class BinaryMessenger;
}

namespace app {

class TimerSource;

// The application's own version data, as the host reports it.
struct PackageInfo {
    QString appName;
    QString packageName;
    QString version;
    QString buildNumber;

    static constexpr const char* channelName = "pdf_velmora/package_info";
    static constexpr const char* methodName = "getAll";

    // Asks the host once. `done` runs exactly once, on the UI thread: with the record, or with
    // nothing when the host answers an error, answers something that is not a map, or does not
    // answer within `timeout` (a late answer is then ignored). Members missing from the map, or
    // not text, read as empty.
    static void read(channels::BinaryMessenger& messenger, TimerSource& timers, std::chrono::milliseconds timeout,
                     std::function<void(std::optional<PackageInfo>)> done);
};

} // namespace app
