#pragma once

#include <functional>

namespace app {

// A listener for "another device has a new snapshot of this vault" announcements. The auto-sync
// coordinator holds at most one and knows it only through this face, so that it can be driven
// without a backend.
class VaultRealtimeSignal {
public:
    virtual ~VaultRealtimeSignal() = default;

    // Begins listening; `onAnnouncement` runs on the UI thread for every announcement and once
    // after a connection that was interrupted comes back (announcements may have been missed).
    virtual void start(std::function<void()> onAnnouncement) = 0;
    // Ends listening: nothing is called back afterwards.
    virtual void stop() = 0;
};

} // namespace app
