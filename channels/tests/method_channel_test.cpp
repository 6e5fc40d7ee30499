// Guards the host-wide channel conventions: exact method names, strict argument types, one answer
// per call (never zero, never two) and the refusal of a second operation while one runs.
#include <channels/method_table.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QCoroTask>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace channels;

namespace {

// Folds the three ways a call can end into plain fields, so that tests can compare them without
// catching exceptions.
struct Outcome {
    MethodReply::Kind kind = MethodReply::Kind::notImplemented;
    QString code;
    std::optional<QString> message;
    EncodableValue result;
};

// Calls through the task API and turns the reply or the exception into an outcome.
QCoro::Task<Outcome> callTask(const MethodChannel& channel, QString method, EncodableValue arguments)
{
    Outcome outcome;
    try {
        outcome.result = co_await channel.invokeMethod(std::move(method), std::move(arguments));
        // Set after the await, so it is reached only if invokeMethod did not throw.
        outcome.kind = MethodReply::Kind::success;
    } catch (const PlatformException& e) {
        outcome.kind = MethodReply::Kind::error;
        outcome.code = e.code();
        outcome.message = e.message();
    } catch (const MissingPluginException&) {
        outcome.kind = MethodReply::Kind::notImplemented;
    }
    co_return outcome;
}

Outcome call(const MethodChannel& channel, const QString& method, const EncodableValue& arguments = {})
{
    // Runs an event loop until the task finishes, which lets handlers that answer from a timer or
    // another thread complete.
    return QCoro::waitFor(callTask(channel, method, arguments));
}

// Puts a host and an application channel of the same name on one in-process messenger. The host's
// table holds one method for each behaviour under test, and the members record what the handlers
// saw.
class MethodChannelTest : public ::testing::Test {
protected:
    MethodChannelTest()
    {
        MethodTable table(QStringLiteral("Argumentos de impresión inválidos."));
        table.on(QStringLiteral("printPdf"), [this](const MethodCall& c, const MethodResultPtr& result) {
            const MethodArguments args(c.arguments);
            // Arguments are read before the gate is tried, so a call with bad arguments throws
            // without occupying it. Both getters return copies, which outlive the wiping of the
            // call's byte lists.
            const QString name = args.string(u"name");
            const Uint8List data = args.bytes(u"bytes");
            auto ticket = gate_.tryBegin();
            if (!ticket) {
                result->error(QStringLiteral("print_in_progress"), QStringLiteral("Ya hay una impresión en curso."));
                return;
            }
            // The operation finishes later, from the event loop, holding the gate meanwhile.
            auto held = std::make_shared<SingleOperationGate::Ticket>(std::move(*ticket));
            // Capturing result keeps it from being destroyed, and so answered as "unanswered",
            // when the handler returns. Capturing held keeps the ticket until the timer's lambda
            // is gone.
            QTimer::singleShot(20, [this, result, held, name, size = data.size()] {
                result->success(makeMap({{QStringLiteral("name"), name}, {QStringLiteral("size"), static_cast<std::int64_t>(size)}}));
                // Counted after the answer is given; the abandoned-call test waits for this.
                ++printsAnswered_;
            });
        });
        table.on(QStringLiteral("answerTwice"), [this](const MethodCall&, const MethodResultPtr& result) {
            firstAnswerAccepted_ = result->success(1);
            secondAnswerAccepted_ = result->success(2);
        });
        // Keeps no copy of the result, so its destructor has to give the answer.
        table.on(QStringLiteral("dropReply"), [](const MethodCall&, const MethodResultPtr&) {});
        table.on(QStringLiteral("answerFromWorker"), [](const MethodCall&, const MethodResultPtr& result) {
            // The thread's own copy of the pointer keeps the result alive after the handler has
            // returned.
            std::thread([result] { result->success(QStringLiteral("done")); }).detach();
        });
        table.on(QStringLiteral("count"), [](const MethodCall& c, const MethodResultPtr& result) {
            // integer returns 64 bits whatever width was sent, so the sum is answered as a 64-bit
            // value.
            result->success(MethodArguments(c.arguments).integer(u"n") + 1);
        });
        // The handler carries a copy of the table, so the local one may go out of scope here.
        hostChannel_.setMethodCallHandler(table.handler());
    }

    // Declared before the channels so that it is destroyed after them: the host channel's
    // destructor still calls the messenger to remove its handler.
    InProcessMessenger messenger_;
    MethodChannel hostChannel_{messenger_.host(), QStringLiteral("pdf_velmora/print_a4")};
    MethodChannel appChannel_{messenger_.application(), QStringLiteral("pdf_velmora/print_a4")};
    SingleOperationGate gate_;
    // Both flags start at the opposite of the expected value, so the test fails if the handler
    // never ran.
    bool firstAnswerAccepted_ = false;
    bool secondAnswerAccepted_ = true;
    int printsAnswered_ = 0;
};

TEST_F(MethodChannelTest, MethodNamesAreMatchedExactly)
{
    const EncodableValue args = makeMap({{QStringLiteral("name"), "a.pdf"}, {QStringLiteral("bytes"), Uint8List{1, 2, 3}}});
    EXPECT_EQ(call(appChannel_, QStringLiteral("printPdf"), args).kind, MethodReply::Kind::success);
    // The arguments are valid, so the name alone decides: different case, a mere prefix and an
    // empty name all miss the table.
    for (const char* other : {"printpdf", "PrintPdf", "print", ""}) {
        EXPECT_EQ(call(appChannel_, QString::fromLatin1(other), args).kind, MethodReply::Kind::notImplemented) << other;
    }
    MethodChannel nobodyListens(messenger_.application(), QStringLiteral("pdf_velmora/unknown"));
    // Here no handler is registered for the channel at all, and the caller sees the same outcome
    // as for an unknown method.
    EXPECT_EQ(call(nobodyListens, QStringLiteral("printPdf")).kind, MethodReply::Kind::notImplemented);
}

TEST_F(MethodChannelTest, ArgumentsOfTheWrongTypeAreRefusedWithTheChannelsMessage)
{
    // The first two cases leave MethodArguments without a map, so even the first key counts as
    // missing. The others spoil one argument each; the last two show that lists of numbers are not
    // converted to bytes.
    const std::vector<std::pair<const char*, EncodableValue>> cases = {
        {"no arguments", EncodableValue()},
        {"not a map", EncodableValue(EncodableList{})},
        {"name missing", makeMap({{QStringLiteral("bytes"), Uint8List{1}}})},
        {"name null", makeMap({{QStringLiteral("name"), {}}, {QStringLiteral("bytes"), Uint8List{1}}})},
        {"name is a number", makeMap({{QStringLiteral("name"), 5}, {QStringLiteral("bytes"), Uint8List{1}}})},
        {"bytes given as text", makeMap({{QStringLiteral("name"), "a"}, {QStringLiteral("bytes"), "AQID"}})},
        {"bytes given as a list", makeMap({{QStringLiteral("name"), "a"}, {QStringLiteral("bytes"), EncodableList{1}}})},
        {"bytes given as int32 list", makeMap({{QStringLiteral("name"), "a"}, {QStringLiteral("bytes"), Int32List{1}}})},
    };
    for (const auto& [name, args] : cases) {
        const Outcome o = call(appChannel_, QStringLiteral("printPdf"), args);
        EXPECT_EQ(o.kind, MethodReply::Kind::error) << name;
        EXPECT_EQ(o.code, QStringLiteral("invalid_arguments")) << name;
        // The fixed text is expected each time, not the exception's own "argument name is
        // missing", which stays in the log.
        EXPECT_EQ(o.message, QStringLiteral("Argumentos de impresión inválidos.")) << name;
    }
    // A number given as text is not a number; a 32-bit integer is.
    EXPECT_EQ(call(appChannel_, QStringLiteral("count"), makeMap({{QStringLiteral("n"), "4"}})).code, QStringLiteral("invalid_arguments"));
    // A double is refused even when it holds a whole number; there is no silent conversion.
    EXPECT_EQ(call(appChannel_, QStringLiteral("count"), makeMap({{QStringLiteral("n"), 2.0}})).code, QStringLiteral("invalid_arguments"));
    // The literal 4 is sent as 32 bits, integer widens it, and 4 + 1 returns as a 64-bit 5. The
    // expected value names that type because the two widths are separate alternatives.
    EXPECT_EQ(call(appChannel_, QStringLiteral("count"), makeMap({{QStringLiteral("n"), 4}})).result, EncodableValue(std::int64_t{5}));
}

TEST_F(MethodChannelTest, EveryCallIsAnsweredExactlyOnce)
{
    const Outcome twice = call(appChannel_, QStringLiteral("answerTwice"));
    // The caller got 1, so the refused second answer did not replace the first.
    EXPECT_EQ(twice.result, EncodableValue(1));
    EXPECT_TRUE(firstAnswerAccepted_);
    EXPECT_FALSE(secondAnswerAccepted_);

    const Outcome dropped = call(appChannel_, QStringLiteral("dropReply"));
    EXPECT_EQ(dropped.kind, MethodReply::Kind::error);
    // This code comes from MethodResult's destructor, not from the handler.
    EXPECT_EQ(dropped.code, QStringLiteral("unanswered"));

    // An answer given on another thread still arrives, on the messenger's thread.
    EXPECT_EQ(call(appChannel_, QStringLiteral("answerFromWorker")).result, EncodableValue("done"));
}

TEST_F(MethodChannelTest, ASecondOperationWhileOneRunsIsRefused)
{
    const EncodableValue args = makeMap({{QStringLiteral("name"), "a.pdf"}, {QStringLiteral("bytes"), Uint8List{1}}});
    std::vector<MethodReply> replies;
    for (int i = 0; i < 2; ++i) {
        // The callback version lets both calls start without waiting for each other. The lambda
        // refers to the local replies, so the test must not return before both have arrived.
        appChannel_.invokeMethod(QStringLiteral("printPdf"), args, [&](MethodReply r) { replies.push_back(std::move(r)); });
    }
    while (replies.size() < 2) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // The refusal comes first: the running print answers only when it ends.
    EXPECT_EQ(replies[0].kind, MethodReply::Kind::error);
    // The first call holds the ticket for its 20 ms timer, so the second finds the gate busy and
    // is answered at once.
    EXPECT_EQ(replies[0].error.code, QStringLiteral("print_in_progress"));
    EXPECT_EQ(replies[1].kind, MethodReply::Kind::success);
    // Once it ended, the next one runs.
    EXPECT_EQ(call(appChannel_, QStringLiteral("printPdf"), args).kind, MethodReply::Kind::success);
}

TEST_F(MethodChannelTest, AMalformedMessageIsAnsweredNotDropped)
{
    std::optional<QByteArray> reply;
    bool answered = false;
    // Goes around the codec to send broken bytes: type 7 is a string and announces 5 bytes, but
    // two follow, so decoding stops with "message is truncated". The literal is split because
    // \x05ab would be read as a single hex escape.
    messenger_.application().send(QStringLiteral("pdf_velmora/print_a4"), QByteArray("\x07\x05" "ab", 4), [&](std::optional<QByteArray> r) {
        reply = std::move(r);
        answered = true;
    });
    while (!answered) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    ASSERT_TRUE(reply.has_value());
    // The error arrives as a regular envelope, so decodeEnvelope must accept it even though the
    // request was unreadable.
    EXPECT_EQ(StandardMethodCodec::decodeEnvelope(*reply).error.code, QStringLiteral("invalid_arguments"));
}

TEST_F(MethodChannelTest, ALateReplyToAnAbandonedCallIsDroppedSafely)
{
    {
        // QCoro tasks start at once, so the call is already under way here. No event loop runs
        // before the block ends, so the handler's timer cannot have fired when the task is
        // destroyed.
        auto task = callTask(appChannel_, QStringLiteral("printPdf"),
                             makeMap({{QStringLiteral("name"), "a"}, {QStringLiteral("bytes"), Uint8List{1}}}));
        // The task goes away before its reply arrives.
    }
    // Waiting for the handler's answer rather than a fixed time keeps a slow machine from ending the
    // test before the answer reaches the abandoned call.
    QDeadlineTimer deadline(10000);
    while (printsAnswered_ == 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    // Shows that the handler did answer. Without this, a call that never reached it would pass as
    // a harmless late reply.
    ASSERT_EQ(printsAnswered_, 1);
    // Delivers a reply that may still be queued after the handler answered. Nothing is checked
    // afterwards: the test passes if handling that reply does not touch the destroyed task.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace
