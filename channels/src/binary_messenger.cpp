/*
 * Carries messages between two endpoints in one process by queueing every delivery as an event on
 * the owner's thread. Sending queues a task that looks up the peer's handler and passes it the
 * message with a reply callback, and the handler's answer is queued back the same way. The owner
 * creates both endpoints and links them to each other, so neither outlives the pair.
 */
#include "channels/binary_messenger.h"

#include "wipe_message.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>

#include <atomic>

namespace channels {
namespace {

Q_LOGGING_CATEGORY(lcMessenger, "velmora.channels")

using detail::wipe;

// Shared by every copy of one handler's reply callback: the first answer wins, later ones are
// refused, and the last copy going away unanswered answers "no handler".
class ReplyOnce {
public:
    ReplyOnce(QPointer<QObject> context, QString channel, BinaryReply onReply)
        : context_(std::move(context)), channel_(std::move(channel)), onReply_(std::move(onReply))
    {
    }
    ~ReplyOnce()
    {
        // The atomic exchange lets one caller claim the answer, even when copies of the callback
        // are used from several threads at once.
        if (!answered_.exchange(true)) {
            qCWarning(lcMessenger) << "a handler on" << channel_ << "dropped its reply unanswered";
            post(std::nullopt);
        }
    }
    ReplyOnce(const ReplyOnce&) = delete;
    ReplyOnce& operator=(const ReplyOnce&) = delete;

    void answer(std::optional<QByteArray> message)
    {
        if (answered_.exchange(true)) {
            qCWarning(lcMessenger) << "a second reply on" << channel_ << "was refused";
            return;
        }
        post(std::move(message));
    }

private:
    // Runs once per object, after the exchange is won, which is why the callback can be moved out.
    // The queued connection makes the reply arrive after the handler has returned, even when it
    // answers immediately on the same thread.
    void post(std::optional<QByteArray> message)
    {
        if (!context_) {
            return;
        }
        QMetaObject::invokeMethod(
            context_.data(), [onReply = std::move(onReply_), m = std::move(message)]() mutable { onReply(std::move(m)); },
            Qt::QueuedConnection);
    }

    QPointer<QObject> context_;
    QString channel_;
    BinaryReply onReply_;
    std::atomic<bool> answered_{false};
};

} // namespace

class InProcessMessenger::Endpoint : public BinaryMessenger {
public:
    explicit Endpoint(InProcessMessenger& owner) : owner_(owner) {}
    void setPeer(Endpoint* peer) { peer_ = peer; }

    void send(const QString& channel, QByteArray message, BinaryReply onReply) override
    {
        QPointer<QObject> context(&owner_);
        // With the owner as receiver, Qt discards tasks still pending when it is destroyed, so the
        // raw peer pointer is not used afterwards.
        QMetaObject::invokeMethod(
            &owner_,
            [peer = peer_, context, channel, message = std::move(message), onReply = std::move(onReply)]() mutable {
                // Looked up at delivery, so a handler installed after the send but before this
                // runs still gets the message. The copy keeps it alive if it replaces or removes
                // itself during the call.
                const auto handler = peer->handlers_.value(channel);
                if (!handler) {
                    wipe(message);
                    onReply(std::nullopt);
                    return;
                }
                auto once = std::make_shared<ReplyOnce>(context, channel, std::move(onReply));
                handler(std::move(message), [once](std::optional<QByteArray> reply) { once->answer(std::move(reply)); });
            },
            Qt::QueuedConnection);
    }

    void setMessageHandler(const QString& channel, BinaryMessageHandler handler) override
    {
        if (handler) {
            handlers_.insert(channel, std::move(handler));
        } else {
            handlers_.remove(channel);
        }
    }

private:
    InProcessMessenger& owner_;
    Endpoint* peer_ = nullptr;
    QHash<QString, BinaryMessageHandler> handlers_;
};

InProcessMessenger::InProcessMessenger(QObject* parent)
    : QObject(parent), host_(std::make_unique<Endpoint>(*this)), application_(std::make_unique<Endpoint>(*this))
{
    // Linked here because both endpoints must exist first.
    host_->setPeer(application_.get());
    application_->setPeer(host_.get());
}

InProcessMessenger::~InProcessMessenger() = default;

BinaryMessenger& InProcessMessenger::host() { return *host_; }
BinaryMessenger& InProcessMessenger::application() { return *application_; }

} // namespace channels
