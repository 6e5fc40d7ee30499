/*
 * Passes file paths queued by the host to one listener, fetching them over a method channel.
 * Listening installs the call handler, starts the sweep of old previews and then a first drain;
 * later announcements start further drains. A drain waits for the sweep if that is still stored,
 * asks for the pending paths and delivers them in order. The flags in the shared state keep drains
 * from overlapping and stop delivery once the queue is closed.
 */
#include "palvex_pdf/platform/document_open_queue.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/platform/staged_pdf_preview.h"

#include <channels/method_channel.h>

namespace app {

// Running coroutines hold this by shared pointer, so it can outlive the queue object; they must
// test `closed` after a wait before they use the channel or the listener.
struct DocumentOpenQueue::State {
    explicit State(channels::BinaryMessenger& messenger) : channel(messenger, QString::fromUtf16(channelName)) {}

    channels::MethodChannel channel;
    Listener listener;
    bool started = false;
    bool closed = false;
    bool draining = false;
    bool drainAgain = false;
    // The sweep of old previews; the first drain waits for it, later drains find it gone.
    std::optional<QCoro::Task<>> readiness;
};

namespace {

using State = DocumentOpenQueue::State;

const QString takeMethod = QStringLiteral("takePendingPaths");

QCoro::Task<> sweepIgnoringFailures()
{
    try {
        QCoro::Task<> sweep = cleanupStalePdfPreviews();
        co_await std::move(sweep);
    } catch (...) {
        // A leftover folder that stays is swept at the next start; it must not block opening.
    }
}

// The whole list is checked before it is returned, so one bad entry means that no path of that
// answer is delivered. A null answer counts as an empty list.
QStringList pathsOf(const channels::EncodableValue& answer)
{
    if (answer.isNull()) {
        return {};
    }
    const channels::EncodableList* list = answer.asList();
    if (list == nullptr) {
        throw FormatException(QStringLiteral("takePendingPaths answered with a value that is not a list"));
    }
    QStringList paths;
    for (const channels::EncodableValue& item : *list) {
        const QString* text = item.asString();
        if (text == nullptr) {
            throw FormatException(QStringLiteral("takePendingPaths answered with an entry that is not a text"));
        }
        paths.append(*text);
    }
    return paths;
}

// Single-flight: an announcement during a drain sets the flag instead, so the running drain
// fetches exactly once more.
QCoro::Task<> drain(std::shared_ptr<State> state)
{
    if (state->draining) {
        state->drainAgain = true;
        co_return;
    }
    state->draining = true;
    if (state->readiness) {
        // The task is moved out before the wait, so it is awaited once. An announcement during
        // this wait just sets `drainAgain`; the first fetch starts later and covers it.
        QCoro::Task<> sweep = std::move(*state->readiness);
        state->readiness.reset();
        co_await std::move(sweep);
    }
    // Closed during the sweep: the channel's messenger may be gone with its owner.
    if (state->closed) {
        state->draining = false;
        co_return;
    }
    try {
        do {
            // Cleared before the fetch, not after it: an announcement that arrives while the call
            // is under way sets the flag again and causes another round.
            state->drainAgain = false;
            QCoro::Task<channels::EncodableValue> call = state->channel.invokeMethod(takeMethod);
            const channels::EncodableValue answer = co_await std::move(call);
            const QStringList paths = pathsOf(answer);
            for (const QString& path : paths) {
                if (!state->closed && state->listener.onPath) {
                    state->listener.onPath(path);
                }
            }
        } while (state->drainAgain && !state->closed);
    } catch (...) {
        // Besides a failed call, this reports a malformed answer and an exception thrown by
        // `onPath`, which also ends the delivery of the remaining paths.
        if (!state->closed && state->listener.onError) {
            state->listener.onError(std::current_exception());
        }
    }
    state->draining = false;
}

// The host gets success even when the fetch failed, since `drain` hands failures to the listener.
// If another drain is running, `drain` returns at once and the host is answered before that one
// ends.
QCoro::Task<> answerAfterDrain(std::shared_ptr<State> state, channels::MethodResultPtr result)
{
    QCoro::Task<> running = drain(state);
    co_await std::move(running);
    result->success();
}

void stop(State& state) { state.channel.setMethodCallHandler({}); }

} // namespace

DocumentOpenQueue::DocumentOpenQueue(channels::BinaryMessenger& messenger) : state_(std::make_shared<State>(messenger)) {}

DocumentOpenQueue::~DocumentOpenQueue()
{
    state_->closed = true;
    state_->listener = {};
    stop(*state_);
}

void DocumentOpenQueue::listen(Listener listener)
{
    if (state_->started || state_->closed) {
        throw StateError(QStringLiteral("the document-open bridge has already been listened to"));
    }
    state_->started = true;
    state_->listener = std::move(listener);
    state_->channel.setMethodCallHandler(
        [weak = std::weak_ptr<State>(state_)](const channels::MethodCall& call, channels::MethodResultPtr result) {
            const std::shared_ptr<State> state = weak.lock();
            if (!state || call.method != QStringLiteral("filesAvailable")) {
                // An unknown document-open call: the host gets "not implemented".
                result->notImplemented();
                return;
            }
            answerAfterDrain(state, std::move(result));
        });
    // The sweep must be stored before `drain` is called, which would otherwise fetch without
    // waiting for it.
    state_->readiness.emplace(sweepIgnoringFailures());
    drain(state_);
}

void DocumentOpenQueue::cancel()
{
    // `started` stays set, so a later `listen` is refused. A fetch under way may still finish, but
    // finds no listener to call.
    state_->listener = {};
    stop(*state_);
}

QCoro::Task<> DocumentOpenQueue::dispose()
{
    cancel();
    // A running drain is not awaited; it sees this flag when it resumes.
    state_->closed = true;
    co_return;
}

} // namespace app
