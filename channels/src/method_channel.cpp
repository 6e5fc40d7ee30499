/*
 * Carries method calls over a BinaryMessenger in both directions, as bytes from
 * StandardMethodCodec. On the answering side, setMethodCallHandler decodes a message into a
 * MethodCall and hands it to the handler with a shared MethodResult, which sends one reply and
 * supplies an error if it is destroyed unanswered. On the calling side, one invokeMethod reports
 * through a callback; the coroutine overload waits on that one through ReplyAwaiter and turns the
 * reply's kind into a value or an exception. Messages and byte lists are wiped after use, so code
 * that needs the data later must hold a copy.
 */
#include "channels/method_channel.h"

#include "wipe_message.h"

#include <QLoggingCategory>

#include <coroutine>

namespace channels {
namespace {

Q_LOGGING_CATEGORY(lcChannel, "velmora.channels")

std::string describe(const MethodError& error)
{
    // Gives "code: message", or the code alone when no message was sent.
    std::string text = error.code.toStdString();
    if (error.message) {
        text += ": " + error.message->toStdString();
    }
    return text;
}

using detail::wipe;

// Suspends a coroutine until the reply arrives. If the awaiting task is destroyed first, the
// shared state is marked dead and the late reply is dropped instead of resuming a freed frame.
class ReplyAwaiter {
public:
    struct State {
        bool alive = true;
        bool done = false;
        MethodReply reply;
        std::exception_ptr failure;
        std::coroutine_handle<> waiter;
    };

    ReplyAwaiter(const MethodChannel& channel, QString method, EncodableValue arguments)
        : channel_(channel), method_(std::move(method)), arguments_(std::move(arguments)), state_(std::make_shared<State>())
    {
    }
    ~ReplyAwaiter()
    {
        // The awaiter owns its copy of the arguments, so their byte lists are cleared here and not
        // by the caller.
        wipeByteLists(arguments_);
        // A moved-from awaiter holds a null state_, so destroying it does not mark the live call
        // as abandoned.
        if (state_) {
            state_->alive = false;
        }
    }
    // The awaiting machinery may move the awaiter into the coroutine frame; the moved-from one
    // gives up the state.
    ReplyAwaiter(ReplyAwaiter&&) noexcept = default;
    ReplyAwaiter& operator=(ReplyAwaiter&&) = delete;
    ReplyAwaiter(const ReplyAwaiter&) = delete;
    ReplyAwaiter& operator=(const ReplyAwaiter&) = delete;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        // The handle must be stored before the send, because the callback resumes whatever waiter
        // holds when the reply comes.
        state_->waiter = waiter;
        // The lambda captures the shared state and not this: the awaiter may already be destroyed
        // when the reply arrives.
        channel_.invokeMethod(method_, arguments_, [state = state_](MethodReply reply) {
            if (!state->alive) {
                return;
            }
            state->reply = std::move(reply);
            state->done = true;
            state->waiter.resume();
        });
    }
    MethodReply await_resume() { return std::move(state_->reply); }

private:
    // Held by reference, so the channel must outlive the await.
    const MethodChannel& channel_;
    QString method_;
    EncodableValue arguments_;
    std::shared_ptr<State> state_;
};

} // namespace

// Base classes are initialised before members, so describe reads error before its contents are
// moved into error_.
PlatformException::PlatformException(MethodError error) : std::runtime_error(describe(error)), error_(std::move(error)) {}

MissingPluginException::MissingPluginException(const QString& channel, const QString& method)
    : std::runtime_error("no implementation found for method " + method.toStdString() + " on channel " + channel.toStdString())
{
}

MethodResult::MethodResult(BinaryReply reply) : reply_(std::move(reply)) {}

MethodResult::~MethodResult()
{
    // Runs when the last shared owner lets go of the result, so a handler that forgets to answer
    // still ends the caller's wait.
    if (!answered_) {
        qCWarning(lcChannel) << "a method result was dropped unanswered";
        answer(StandardMethodCodec::encodeErrorEnvelope({"unanswered", QStringLiteral("The operation ended without an answer."), {}}));
    }
}

bool MethodResult::answer(std::optional<QByteArray> message)
{
    if (answered_) {
        qCWarning(lcChannel) << "a second answer to one call was refused";
        return false;
    }
    // Set before the reply is sent, so an attempt to answer again from inside reply_ is refused.
    answered_ = true;
    reply_(std::move(message));
    // Frees whatever the reply callback captured, even if the handler keeps the result for longer.
    reply_ = nullptr;
    return true;
}

bool MethodResult::success(const EncodableValue& result)
{
    return answer(StandardMethodCodec::encodeSuccessEnvelope(result));
}

bool MethodResult::error(const QString& code, const std::optional<QString>& message, const EncodableValue& details)
{
    return answer(StandardMethodCodec::encodeErrorEnvelope({code, message, details}));
}

// An absent message, unlike an error envelope, is how the caller learns that no such method
// exists.
bool MethodResult::notImplemented() { return answer(std::nullopt); }

MethodChannel::MethodChannel(BinaryMessenger& messenger, QString name) : messenger_(messenger), name_(std::move(name)) {}

MethodChannel::~MethodChannel()
{
    // A channel that never set a handler leaves the name alone; otherwise destroying a purely
    // calling channel could remove the handler another object registered under it.
    if (hasHandler_) {
        messenger_.setMessageHandler(name_, {});
    }
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler)
{
    hasHandler_ = static_cast<bool>(handler);
    if (!handler) {
        messenger_.setMessageHandler(name_, {});
        return;
    }
    messenger_.setMessageHandler(name_, [handler = std::move(handler)](QByteArray message, BinaryReply reply) {
        auto result = std::make_shared<MethodResult>(std::move(reply));
        MethodCall call;
        try {
            call = StandardMethodCodec::decodeMethodCall(message);
        } catch (const CodecException& e) {
            wipe(message);
            result->error(QStringLiteral("invalid_arguments"), QString::fromStdString(e.what()));
            return;
        }
        // Decoding has already copied the name and arguments out, so the message is no longer
        // needed.
        wipe(message);
        handler(call, result);
        // A handler that needs the bytes later keeps its own copy.
        wipeByteLists(call.arguments);
    });
}

void MethodChannel::invokeMethod(const QString& method, const EncodableValue& arguments, std::function<void(MethodReply)> onReply) const
{
    // Encoding finishes before the call returns, so the caller's arguments need not outlive it.
    QByteArray message = StandardMethodCodec::encodeMethodCall({method, arguments});
    messenger_.send(name_, std::move(message), [onReply = std::move(onReply)](std::optional<QByteArray> reply) {
        MethodReply decoded;
        if (reply) {
            try {
                decoded = StandardMethodCodec::decodeEnvelope(*reply);
            } catch (const CodecException& e) {
                // An undecodable reply is reported as an ordinary error, so onReply still runs and
                // the caller is not left waiting.
                decoded.kind = MethodReply::Kind::error;
                decoded.error = {QStringLiteral("malformed_reply"), QString::fromStdString(e.what()), {}};
            }
            wipe(*reply);
        }
        onReply(std::move(decoded));
    });
}

QCoro::Task<EncodableValue> MethodChannel::invokeMethod(QString method, EncodableValue arguments) const
{
    // The method name is copied, not moved, because the exception at the end still needs it.
    MethodReply reply = co_await ReplyAwaiter(*this, method, std::move(arguments));
    switch (reply.kind) {
    case MethodReply::Kind::success:
        co_return std::move(reply.result);
    case MethodReply::Kind::error:
        throw PlatformException(std::move(reply.error));
    case MethodReply::Kind::notImplemented:
        break;
    }
    throw MissingPluginException(name_, method);
}

} // namespace channels
