// Guards the document-open bridge: pending paths delivered once and in order, single-flight fetching, the sweep before the first fetch, and failures that do not break the bridge.
#include "platform_test_support.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/platform/document_open_queue.h"

#include <channels/method_channel.h>

#include <QFileInfo>
#include <QTest>

namespace app {
namespace {

using channels::EncodableList;
using channels::EncodableValue;
using channels::MethodCall;
using channels::MethodChannel;
using channels::MethodResultPtr;
using testing::PrivateRuntime;
using testing::run;

// The host's side of the channel: a queue of pending paths handed out by "takePendingPaths".
class HostDouble {
public:
    // Binds the host end of the channel. A fetch is counted first, then onFetch runs, then
    // failNext is consulted, and pending is read last; the tests lean on this order. A path added
    // from onFetch still travels in the same answer, and a failed fetch leaves pending untouched
    // for the next one.
    explicit HostDouble(channels::InProcessMessenger& messenger)
        : channel_(messenger.host(), QString::fromUtf16(DocumentOpenQueue::channelName))
    {
        channel_.setMethodCallHandler([this](const MethodCall& call, const MethodResultPtr& result) {
            if (call.method != QStringLiteral("takePendingPaths")) {
                result->notImplemented();
                return;
            }
            ++fetches;
            if (onFetch) {
                onFetch();
            }
            if (failNext) {
                failNext = false;
                result->error(QStringLiteral("broken"), QStringLiteral("host failure"));
                return;
            }
            EncodableList list;
            // The exchange empties the queue as it is copied out, so a path is handed over once
            // and a later fetch with nothing new answers an empty list.
            for (const QString& path : std::exchange(pending, {})) {
                list.emplace_back(path);
            }
            result->success(list);
        });
    }

    // Sends "filesAvailable" and counts the application's answers.
    void announce()
    {
        channel_.invokeMethod(QStringLiteral("filesAvailable"), {}, [this](channels::MethodReply reply) {
            lastAnnounceKind = reply.kind;
            ++answers;
        });
    }

    MethodChannel& channel() { return channel_; }

    QStringList pending;
    int fetches = 0;
    int answers = 0;
    bool failNext = false;
    // Starts as notImplemented, so a check for success can pass only after a real reply has been
    // recorded.
    channels::MethodReply::Kind lastAnnounceKind = channels::MethodReply::Kind::notImplemented;
    std::function<void()> onFetch;

private:
    MethodChannel channel_;
};

// Collects what the bridge delivers. The callbacks hold a pointer to this object, so it must
// outlive the bridge; as a fixture member it does, since the bridge is a local of the test body.
struct Received {
    QStringList paths;
    QStringList errors;

    DocumentOpenQueue::Listener listener()
    {
        return {[this](const QString& path) { paths.append(path); },
                [this](std::exception_ptr failure) {
                    // Rethrown to reach the concrete type: a host error is noted by its code, such
                    // as "broken", and other standard exceptions by their text.
                    try {
                        std::rethrow_exception(failure);
                    } catch (const channels::PlatformException& e) {
                        errors.append(e.code());
                    } catch (const std::exception& e) {
                        errors.append(QString::fromUtf8(e.what()));
                    }
                }};
    }
};

// The order of the members matters: the private cache folder is in place before a bridge can
// sweep, and the messenger exists before the host binds to it.
class DocumentOpenQueueTest : public ::testing::Test {
protected:
    PrivateRuntime runtime;
    channels::InProcessMessenger messenger;
    HostDouble host{messenger};
    Received received;
};

TEST_F(DocumentOpenQueueTest, PathsQueuedBeforeListeningArriveInOrderAfterTheSweep)
{
    const QString stale = runtime.inRoot(QStringLiteral("pdfvelmora-solo-ver-stale"));
    bool staleGoneAtFirstFetch = false;
    // The count is already 1 when the first fetch gets here, so that fetch is judged by whether
    // the folder is gone. A later fetch would set the flag to true regardless, which is why the
    // test also expects exactly one.
    host.onFetch = [&] { staleGoneAtFirstFetch = host.fetches > 1 || !QFileInfo::exists(stale); };
    host.pending = {QStringLiteral("/a/uno.pdf"), QStringLiteral("/b/dos.PDF")};
    host.announce(); // before anyone listens: not answered by the application
    // Gives the announcement a turn of the event loop while there is no bridge, so the fetch
    // counted below comes from listen() and not from this message.
    QTest::qWait(0);

    DocumentOpenQueue bridge(messenger.application());
    QTest::qWait(20);
    EXPECT_EQ(host.fetches, 0) << "nothing is contacted before listening";
    bridge.listen(received.listener());
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.paths.size() == 2; }, 60'000));
    EXPECT_EQ(received.paths, (QStringList{QStringLiteral("/a/uno.pdf"), QStringLiteral("/b/dos.PDF")}));
    EXPECT_TRUE(staleGoneAtFirstFetch);
    EXPECT_EQ(host.fetches, 1);
    run(bridge.dispose());
}

TEST_F(DocumentOpenQueueTest, AnnouncementsDuringADrainFetchOnceMore)
{
    DocumentOpenQueue bridge(messenger.application());
    // Paths arrive and are announced twice while the first fetch is under way.
    host.onFetch = [&] {
        // Pending has not been read yet at this point, so /late.pdf leaves with the first answer.
        // The second fetch, owed to the announcements, finds the queue empty.
        if (host.fetches == 1) {
            host.pending.append(QStringLiteral("/late.pdf"));
            host.announce();
            host.announce();
        }
    };
    host.pending = {QStringLiteral("/first.pdf")};
    bridge.listen(received.listener());
    // Two announcements during one fetch add a single repeat: 1 under way plus 1 more makes 2
    // fetches, not 3, yet both announcements get their answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.answers == 2 && received.paths.size() == 2; }, 60'000));
    EXPECT_EQ(host.fetches, 2);
    EXPECT_EQ(received.paths, (QStringList{QStringLiteral("/first.pdf"), QStringLiteral("/late.pdf")}));
    EXPECT_EQ(host.lastAnnounceKind, channels::MethodReply::Kind::success);

    // An announcement with nothing running fetches at once and is answered after the fetch.
    host.pending = {QStringLiteral("/next.pdf")};
    host.announce();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.answers == 3; }, 60'000));
    EXPECT_EQ(host.fetches, 3);
    EXPECT_EQ(received.paths.last(), QStringLiteral("/next.pdf"));
    run(bridge.dispose());
}

TEST_F(DocumentOpenQueueTest, AFailedFetchIsReportedAndTheNextAnnouncementFetchesAgain)
{
    DocumentOpenQueue bridge(messenger.application());
    host.failNext = true;
    host.pending = {QStringLiteral("/kept.pdf")};
    bridge.listen(received.listener());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.errors.isEmpty(); }, 60'000));
    EXPECT_EQ(received.errors, QStringList{QStringLiteral("broken")});
    EXPECT_TRUE(received.paths.isEmpty());

    // The failed fetch returned before reading pending, so /kept.pdf is still queued at the host
    // and a new announcement is enough to deliver it.
    host.announce();
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.paths.size() == 1; }, 60'000));
    EXPECT_EQ(received.paths.first(), QStringLiteral("/kept.pdf"));

    // An answer of the wrong shape is a failure, not a crash; nothing (null) is an empty list.
    host.channel().setMethodCallHandler([](const MethodCall&, const MethodResultPtr& result) { result->success(EncodableValue(7)); });
    // The replacement handler bypasses the one in HostDouble, so fetches and pending stand still
    // from here on. The number 7 is not a list and shows up as the second error.
    host.announce();
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.errors.size() == 2; }, 60'000));
    host.channel().setMethodCallHandler([](const MethodCall&, const MethodResultPtr& result) { result->success(); });
    host.announce();
    // Waits on the answers, because an empty result leaves neither a path nor an error to wait
    // for. The third answer belongs to the null case, after the kept path and the malformed reply.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.answers == 3; }, 60'000));
    EXPECT_EQ(received.errors.size(), 2);
    run(bridge.dispose());
}

TEST_F(DocumentOpenQueueTest, UnknownCallsAreNotImplementedAndDisposeStopsEverything)
{
    DocumentOpenQueue bridge(messenger.application());
    bridge.listen(received.listener());
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.fetches == 1; }, 60'000));
    EXPECT_THROW(bridge.listen(received.listener()), StateError);
    // Differs from the known method in the case of its first letter alone, so names must match
    // exactly.
    EXPECT_THROW((void)run(host.channel().invokeMethod(QStringLiteral("FilesAvailable"))), channels::MissingPluginException);

    // A fetch still under way when the bridge is disposed delivers nothing.
    bool disposedDuringFetch = false;
    // The host goes on to answer with /too-late.pdf after the dispose, since pending is read after
    // this hook. The flag keeps the dispose to one call.
    host.onFetch = [&] {
        if (!disposedDuringFetch) {
            disposedDuringFetch = true;
            (void)bridge.dispose(); // finishes at once
        }
    };
    host.pending = {QStringLiteral("/too-late.pdf")};
    host.announce();
    // The unknown call above bypassed announce(), so this is the first answer counted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.answers == 1; }, 60'000));
    EXPECT_TRUE(disposedDuringFetch);
    EXPECT_TRUE(received.paths.isEmpty());
    host.announce();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.answers == 2; }, 60'000));
    EXPECT_EQ(host.lastAnnounceKind, channels::MethodReply::Kind::notImplemented);
    EXPECT_THROW(bridge.listen(received.listener()), StateError);
}

} // namespace
} // namespace app
