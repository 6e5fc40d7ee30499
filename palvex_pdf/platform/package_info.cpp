/*
 * Asks the host for version data and races the reply against a timer. Both callbacks lead to one
 * shared record, whose first settlement takes the completion function out, so the loser finds
 * nothing to call. A successful map reply is converted to a record; other replies give an empty
 * result.
 */
#include "palvex_pdf/platform/package_info.h"

#include "palvex_pdf/core/timer_source.h"

#include <channels/method_channel.h>

#include <memory>

namespace app {

namespace {

QString textMember(const channels::EncodableMap& map, QStringView key)
{
    const channels::EncodableValue* value = channels::findKey(map, key);
    // A missing key and a value of another type both end as a null pointer here, so one test
    // covers them.
    const QString* text = value != nullptr ? value->asString() : nullptr;
    return text != nullptr ? *text : QString();
}

std::optional<PackageInfo> infoFrom(const channels::MethodReply& reply)
{
    if (reply.kind != channels::MethodReply::Kind::success) {
        return std::nullopt;
    }
    const channels::EncodableMap* map = reply.result.asMap();
    if (map == nullptr) {
        return std::nullopt;
    }
    return PackageInfo{textMember(*map, u"appName"), textMember(*map, u"packageName"), textMember(*map, u"version"),
                       textMember(*map, u"buildNumber")};
}

// Whichever comes first, the answer or the time-out, settles the read.
struct PendingRead {
    std::function<void(std::optional<PackageInfo>)> done;
    std::unique_ptr<TimerHandle> deadline;

    void settle(std::optional<PackageInfo> info)
    {
        if (!done) {
            return;
        }
        // The function is emptied before it is called, so a second settlement, even one made from
        // inside the callback, returns at the test above. The timer handle is dropped first, and
        // nothing of this object is touched after the call.
        const auto finish = std::exchange(done, {});
        deadline.reset();
        finish(std::move(info));
    }
};

} // namespace

void PackageInfo::read(channels::BinaryMessenger& messenger, TimerSource& timers, std::chrono::milliseconds timeout,
                       std::function<void(std::optional<PackageInfo>)> done)
{
    auto pending = std::make_shared<PendingRead>(PendingRead{std::move(done), nullptr});
    // The record owns the timer handle, so a strong pointer in the timer's callback could form a
    // cycle. The reply handler below holds the strong one. The timer is started before the call,
    // so that a reply finds the handle already stored.
    pending->deadline = timers.start(timeout, [weak = std::weak_ptr(pending)] {
        if (const auto read = weak.lock()) {
            read->settle(std::nullopt);
        }
    });
    const channels::MethodChannel channel(messenger, QString::fromLatin1(channelName));
    channel.invokeMethod(QString::fromLatin1(methodName), {},
                         [pending](channels::MethodReply reply) { pending->settle(infoFrom(reply)); });
}

} // namespace app
