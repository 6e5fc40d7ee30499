#pragma once

#include <QCoroTask>

#include <functional>

namespace app {

// The doorbell between the devices of one account for its cloud library: it carries no data, a
// ring only makes the engine run a sync, which finds out by listing what changed. The engine
// knows the signal only through this face.
class LibraryRealtimeSignal {
public:
    virtual ~LibraryRealtimeSignal() = default;

    // Begins listening; `onChange` runs on the UI thread whenever another device announces a
    // change. Does nothing while started. May throw when the connection cannot be set up.
    virtual void start(std::function<void()> onChange) = 0;
    // Ends listening and forgets the callback.
    virtual void stop() = 0;
    // Tells the owner's other devices that this device changed the cloud library.
    virtual QCoro::Task<> publish() = 0;
};

} // namespace app
