#pragma once

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

namespace channels {
class BinaryMessenger;
}

namespace app {

// Receives the paths of PDF files the desktop asked the host to open. The host queues them and
// announces "filesAvailable"; the bridge fetches them with "takePendingPaths" and hands them one
// by one to its single listener, in the host's order.
class DocumentOpenQueue {
public:
    // The channel name is the one the host and the library were first published with; it stays.
    static constexpr char16_t channelName[] = u"palvex_pdf/macos_document_open";

    struct Listener {
        std::function<void(const QString& path)> onPath;
        // A failed fetch; the bridge stays usable and the next announcement fetches again.
        std::function<void(std::exception_ptr failure)> onError;
    };

    // Nothing is contacted until `listen`.
    explicit DocumentOpenQueue(channels::BinaryMessenger& messenger);
    ~DocumentOpenQueue();
    DocumentOpenQueue(const DocumentOpenQueue&) = delete;
    DocumentOpenQueue& operator=(const DocumentOpenQueue&) = delete;

    // Starts the bridge: answers the host's announcements, sweeps previews left by an earlier run
    // and fetches what is pending (after the sweep, so no fresh preview is swept). One listener
    // only: a second call, or one after `cancel` or `dispose`, throws StateError.
    void listen(Listener listener);
    // The listener goes away: the host's announcements are no longer answered.
    void cancel();
    // Stops and closes: no path is delivered afterwards, also from a fetch still under way.
    [[nodiscard]] QCoro::Task<> dispose();

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace app
