// The conversion channel with service doubles: argument checks and their messages, which work runs
// where (office work one at a time, the rest beside it), one answer per call, and the log line of
// a failed preview.

#include "conversion/conversion_channel.h"
#include "conversion/office_to_pdf_converter.h"
#include "conversion/pdf_to_docx_converter.h"
#include "engine_view.h"
#include "support/conversion_fixtures.h"

#include <channels/method_channel.h>

#include <QElapsedTimer>
#include <QMutex>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace host {
namespace {

using channels::EncodableMap;
using channels::EncodableValue;
using channels::MethodReply;
using channels::makeMap;

// The services are doubles that just compare or record these paths, so no such files need to
// exist.
const QString sourcePath = QStringLiteral("/docs/a.docx");
const QString outputPath = QStringLiteral("/docs/a.pdf");

// Start and end of each service call, in milliseconds since the test began.
struct Timeline {
    struct Span {
        QString name;
        qint64 start;
        qint64 end;
    };
    // Sleeps before taking the lock: holding it during the sleep would make calls on different
    // threads wait for each other and hide the overlap the tests measure. Spans are therefore
    // stored in order of completion, not of start.
    void run(const QString& name, int milliseconds)
    {
        const qint64 start = clock.elapsed();
        QThread::msleep(static_cast<unsigned long>(milliseconds));
        const QMutexLocker lock(&mutex);
        spans.push_back({name, start, clock.elapsed()});
    }
    // Returns a copy of the first span with that name, so the caller holds no reference into a
    // vector that may still grow. An unknown name fails the test and yields a span of zeros.
    Span span(const QString& name)
    {
        const QMutexLocker lock(&mutex);
        for (const auto& s : spans) {
            if (s.name == name) {
                return s;
            }
        }
        ADD_FAILURE() << "no call " << name.toStdString();
        return {};
    }
    // Has to be started before the first run(), since all spans are measured against it; SetUp
    // does so.
    QElapsedTimer clock;
    QMutex mutex;
    std::vector<Span> spans;
};

class ConversionChannelTest : public ::testing::Test {
protected:
    // Fills every service with a double. The 500 ms calls are long enough for overlapping and
    // queued work to be told apart by their times.
    void SetUp() override
    {
        timeline_.clock.start();
        services_.pdfToDocx = [this](const QString& s, const QString&) {
            if (s == QLatin1String("/fail.pdf")) {
                throw PdfToDocxConverter::ConversionError(PdfToDocxConverter::ConversionError::Case::lockedPdf);
            }
            timeline_.run(QStringLiteral("pdfToDocx"), 500);
        };
        // Recorded under the source path, unlike pdfToDocx with its fixed name, so that two office
        // calls in one test can be distinguished.
        services_.officeToPdf = [this](const QString& s, const QString&) { timeline_.run(s, 500); };
        // Fails on each call with a nested diagnostic. Its keys are deliberately usable as an
        // order check: they are given as renderer, category, stage, attempts, while the logged
        // text has them sorted.
        services_.officeToPdfPreview = [](const QString&, const QString&) {
            throw OfficeToPdfConverter::OfficePreviewFailure(
                nullptr, false,
                makeMap({{QStringLiteral("renderer"), "native"},
                         {QStringLiteral("category"), "renderer_missing"},
                         {QStringLiteral("stage"), "copy_source"},
                         {QStringLiteral("attempts"),
                          channels::EncodableList{makeMap({{QStringLiteral("renderer"), "word"}, {QStringLiteral("category"), "missing"}})}}}));
        };
        // Notes the call before completing it, so a failed opening shows up in opened_ as well.
        // Completion happens at once, with a null exception pointer for success.
        services_.openInWord = [this](const QString& s, const QString& extension, PdfInWordOpener::Completion done) {
            opened_.push_back(s + u'|' + extension);
            done(s == QLatin1String("/missing.docx")
                     ? std::make_exception_ptr(PdfInWordOpener::OpenError(PdfInWordOpener::OpenError::Case::wordMissing))
                     : nullptr);
        };
        services_.assessPdfForWord = [](const QString& s) { return s != QLatin1String("/scan.pdf"); };
    }

    // Runs on the first call and not in SetUp, so a test can still change services_ beforehand.
    // Both channel ends use one in-process messenger and the same name, which is how a call from
    // one reaches the other.
    void install()
    {
        host_ = std::make_unique<channels::MethodChannel>(messenger_.host(), ConversionChannel::channelName);
        host_->setMethodCallHandler(ConversionChannel::handlerFor(std::make_shared<ConversionChannel>(services_)));
        application_ = std::make_unique<channels::MethodChannel>(messenger_.application(), ConversionChannel::channelName);
    }

    // Sends calls and waits until each has its answer; each callback must run exactly once.
    std::vector<MethodReply> call(const std::vector<std::pair<QString, EncodableValue>>& calls)
    {
        if (!host_) {
            install();
        }
        // One list per call, so a second answer is kept and counted instead of overwriting the
        // first. The callbacks share ownership, so an answer that comes after the wait has given
        // up still has a valid place to go.
        auto replies = std::make_shared<std::vector<std::vector<MethodReply>>>(calls.size());
        // All calls are sent before any answer is awaited; that is what lets them overlap.
        for (std::size_t i = 0; i < calls.size(); ++i) {
            application_->invokeMethod(calls[i].first, calls[i].second,
                                       [replies, i](MethodReply reply) { (*replies)[i].push_back(std::move(reply)); });
        }
        const auto allAnswered = [&] {
            return std::all_of(replies->begin(), replies->end(), [](const auto& r) { return !r.empty(); });
        };
        // qWaitFor keeps the event loop running while it polls, so answers posted to this thread
        // can be delivered. It gives up after 60 seconds.
        EXPECT_TRUE(QTest::qWaitFor(allAnswered, 60'000));
        // Leaves time for a wrongful second answer to arrive before the lists are counted.
        QTest::qWait(50);
        std::vector<MethodReply> result;
        for (auto& r : *replies) {
            EXPECT_EQ(r.size(), 1u);
            // A call without an answer gets a default reply, so result[i] still belongs to
            // calls[i].
            result.push_back(r.empty() ? MethodReply{} : r.front());
        }
        return result;
    }

    MethodReply callOne(const QString& method, const EncodableValue& arguments) { return call({{method, arguments}}).front(); }

    // Leaving out the output omits its key altogether, whereas an empty string sends the key with
    // an empty value; the argument checks cover both.
    static EncodableValue paths(const QString& s, const std::optional<QString>& o = std::nullopt)
    {
        EncodableMap map = makeMap({{QStringLiteral("sourcePath"), s}});
        if (o) {
            map.push_back({QStringLiteral("outputPath"), *o});
        }
        return map;
    }

    Timeline timeline_;
    ConversionServices services_;
    QStringList opened_;
    // Declared before the two channels, so it is destroyed after them.
    channels::InProcessMessenger messenger_;
    std::unique_ptr<channels::MethodChannel> host_;
    std::unique_ptr<channels::MethodChannel> application_;
};

TEST_F(ConversionChannelTest, ArgumentChecks)
{
    const QString sourceMessage = QStringLiteral("Falta la ruta del documento de origen.");
    const QString outputMessage = QStringLiteral("Falta la ruta del documento de destino.");
    // Both maps below hold valid paths plus one entry that is not text to text. The expected
    // message still names the source, so a single such entry makes the whole map count as having
    // no paths.
    EncodableMap withNumber = std::get<EncodableMap>(paths(sourcePath, outputPath));
    withNumber.push_back({QStringLiteral("pages"), 3});
    EncodableMap numberKey = std::get<EncodableMap>(paths(sourcePath, outputPath));
    numberKey.push_back({EncodableValue(1), QStringLiteral("x")});
    // When both paths are missing the source message is expected, which fixes the order of the
    // checks. "OfficeToPdf" shows that method names are case-sensitive.
    const struct {
        const char* name;
        QString method;
        EncodableValue arguments;
        std::optional<QString> message;  // none: not implemented
    } cases[] = {
        {"unknown method", QStringLiteral("wordToPdf"), paths(sourcePath, outputPath), std::nullopt},
        {"letter case", QStringLiteral("OfficeToPdf"), paths(sourcePath, outputPath), std::nullopt},
        {"no arguments", QStringLiteral("officeToPdfPreview"), EncodableValue(), sourceMessage},
        {"not a map", QStringLiteral("officeToPdf"), QStringLiteral("/docs/a.docx"), sourceMessage},
        {"empty map", QStringLiteral("pdfToDocx"), EncodableMap{}, sourceMessage},
        {"source only", QStringLiteral("officeToPdfPreview"), paths(sourcePath), outputMessage},
        {"empty output", QStringLiteral("officeToPdf"), paths(sourcePath, QString()), outputMessage},
        {"a number among the values", QStringLiteral("officeToPdf"), withNumber, sourceMessage},
        {"a key that is not text", QStringLiteral("officeToPdf"), numberKey, sourceMessage},
        {"empty source", QStringLiteral("openDocxInWord"), paths(QString(), outputPath), sourceMessage},
        {"no source, no output", QStringLiteral("pdfToDocx"), makeMap({{QStringLiteral("other"), "x"}}), sourceMessage},
    };
    for (const auto& c : cases) {
        const MethodReply reply = callOne(c.method, c.arguments);
        if (!c.message) {
            EXPECT_EQ(reply.kind, MethodReply::Kind::notImplemented) << c.name;
            continue;
        }
        // Stops the test on a wrong kind, as the error fields checked next would mean nothing.
        ASSERT_EQ(reply.kind, MethodReply::Kind::error) << c.name;
        EXPECT_EQ(reply.error.code, QStringLiteral("invalid_arguments")) << c.name;
        EXPECT_EQ(reply.error.message, c.message) << c.name;
        EXPECT_TRUE(reply.error.details.isNull()) << c.name;
    }
    // No rejected call may have reached a recording service.
    EXPECT_TRUE(timeline_.spans.empty());
    EXPECT_TRUE(opened_.isEmpty());
}

TEST_F(ConversionChannelTest, AnswersOfEachMethod)
{
    // Replies come back in the order of this list, so the indexes below follow it.
    const auto replies = call({
        {QStringLiteral("officeToPdf"), paths(QStringLiteral("   "), outputPath)},
        {QStringLiteral("pdfToDocx"), paths(QStringLiteral("/fail.pdf"), outputPath)},
        {QStringLiteral("openDocxInWord"), paths(QStringLiteral("/b.docx"), QStringLiteral("/ignored.pdf"))},
        {QStringLiteral("openPdfInWord"), paths(QStringLiteral("/c.pdf"))},
        {QStringLiteral("openDocxInWord"), paths(QStringLiteral("/missing.docx"))},
        {QStringLiteral("assessPdfForWord"), paths(QStringLiteral("/scan.pdf"))},
        {QStringLiteral("assessPdfForWord"), paths(QStringLiteral("/text.pdf"))},
    });
    // A path of blanks passes the channel; the service judges it.
    EXPECT_EQ(replies[0].kind, MethodReply::Kind::success);
    // Finding the span under three blanks shows that the path arrived untrimmed.
    EXPECT_EQ(timeline_.span(QStringLiteral("   ")).name, QStringLiteral("   "));
    EXPECT_EQ(replies[1].kind, MethodReply::Kind::error);
    EXPECT_EQ(replies[1].error.code, QStringLiteral("conversion_failed"));
    EXPECT_EQ(replies[1].error.message, QStringLiteral("El PDF está protegido con contraseña."));
    EXPECT_TRUE(replies[1].error.details.isNull());
    EXPECT_EQ(replies[2].kind, MethodReply::Kind::success);
    EXPECT_EQ(replies[3].kind, MethodReply::Kind::success);
    EXPECT_EQ(replies[4].error.code, QStringLiteral("open_in_word_failed"));
    EXPECT_EQ(replies[4].error.message, QStringLiteral("El programa para abrir este archivo no está instalado en este equipo."));
    // The extension follows from the method and not from the arguments: the first entry says docx
    // although "/ignored.pdf" was passed as output.
    EXPECT_EQ(opened_, (QStringList{QStringLiteral("/b.docx|docx"), QStringLiteral("/c.pdf|pdf"), QStringLiteral("/missing.docx|docx")}));
    // The double returns false for "/scan.pdf" and true for other paths, and the reply carries
    // that value unchanged.
    EXPECT_EQ(replies[5].result, EncodableValue(makeMap({{QStringLiteral("mayLoseText"), false}})));
    EXPECT_EQ(replies[6].result, EncodableValue(makeMap({{QStringLiteral("mayLoseText"), true}})));
}

TEST_F(ConversionChannelTest, OfficeWorkRunsOneAtATimeBesideOtherWork)
{
    const auto replies = call({
        {QStringLiteral("officeToPdf"), paths(QStringLiteral("/first.docx"), outputPath)},
        {QStringLiteral("officeToPdf"), paths(QStringLiteral("/second.docx"), outputPath)},
        {QStringLiteral("pdfToDocx"), paths(QStringLiteral("/a.pdf"), QStringLiteral("/a.docx"))},
    });
    for (const auto& reply : replies) {
        EXPECT_EQ(reply.kind, MethodReply::Kind::success);
    }
    const auto first = timeline_.span(QStringLiteral("/first.docx"));
    const auto second = timeline_.span(QStringLiteral("/second.docx"));
    const auto docx = timeline_.span(QStringLiteral("pdfToDocx"));
    // With 500 ms per call, the first office call may span 0 to 500 and the second 500 to 1000.
    // The pdfToDocx call, sent last, must start before 500; queued behind the office work it would
    // start near 1000.
    EXPECT_GE(second.start, first.end);
    EXPECT_LT(docx.start, first.end);
}

TEST_F(ConversionChannelTest, AFailedPreviewIsLoggedOnceWithItsDiagnostic)
{
    // Static because a Qt message handler is a plain function pointer: the lambda cannot capture,
    // so it can reach no local variable of the test.
    static QStringList lines;
    // A static list survives the test, so a repeated run in the same process would otherwise start
    // with old lines.
    lines.clear();
    const auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtCriticalMsg && QLatin1String(context.category) == QLatin1String("word-preview")) {
            lines << text;
        }
    });
    const MethodReply reply = callOne(QStringLiteral("officeToPdfPreview"), paths(sourcePath, outputPath));
    // Restored before the assertions, because a failing ASSERT leaves the test early and would
    // keep the handler installed.
    qInstallMessageHandler(previous);

    ASSERT_EQ(reply.kind, MethodReply::Kind::error);
    EXPECT_EQ(reply.error.code, QStringLiteral("word_preview_failed"));
    EXPECT_EQ(reply.error.message, QStringLiteral("No se pudo preparar la vista previa del Word."));
    // Compact JSON with sorted keys, on one line: attempts, category, renderer, stage.
    const QString expected = QStringLiteral(R"(Word preview failed: {"attempts":[{"category":"missing","renderer":"word"}],)"
                                            R"("category":"renderer_missing","renderer":"native","stage":"copy_source"})");
    EXPECT_EQ(lines, QStringList{expected});
    ASSERT_NE(reply.error.details.asMap(), nullptr);
    // Serialising the reply's details must give the same text, so the application receives the
    // diagnostic that was logged.
    EXPECT_EQ(QStringLiteral("Word preview failed: ") +
                  QString::fromStdString(testing::diagnosticJson(*reply.error.details.asMap()).dump()),
              expected);
}

TEST_F(ConversionChannelTest, ServicesNotYetBuiltAreNotImplemented)
{
    // Cleared before the first call, which is when the channel is built from services_. An empty
    // function must lead to a "not implemented" reply instead of being called.
    services_.pdfToDocx = nullptr;
    services_.assessPdfForWord = nullptr;
    EXPECT_EQ(callOne(QStringLiteral("pdfToDocx"), paths(sourcePath, outputPath)).kind, MethodReply::Kind::notImplemented);
    EXPECT_EQ(callOne(QStringLiteral("assessPdfForWord"), paths(sourcePath)).kind, MethodReply::Kind::notImplemented);
}

TEST(HostChannels, ConversionIsRegisteredFirst)
{
    const auto& services = hostChannelServices();
    // front() on an empty list is undefined, so the test ends here if nothing is registered.
    ASSERT_FALSE(services.empty());
    EXPECT_EQ(services.front().channelName, QStringLiteral("corvilo/conversion"));
}

} // namespace
} // namespace host
