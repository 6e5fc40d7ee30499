// Guards the A4 print channel: only documents whose every page is already an A4 sheet in the
// first page's orientation are printed, one job at a time, and a real CUPS queue receives the job
// one-sided on A4 under its name with every page.
#include "conversion/support/conversion_fixtures.h"
#include "print/cups_peer.h"
#include "print/a4_print_channel.h"

#include <channels/method_channel.h>

#include <QPageLayout>
#include <QPrinter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace host {
namespace {

using channels::EncodableValue;
using channels::MethodReply;

using testing::FixturePage;
using testing::pdfWithPages;

const FixturePage a4{QStringLiteral("A4"), 595.2755905511812, 841.8897637795276};
// Landscape by swapped sides of the page itself, not by a /Rotate entry; the two are told apart in
// the table of cases.
const FixturePage a4Landscape{QStringLiteral("A4"), 841.8897637795276, 595.2755905511812};

// The bytes must travel as a Uint8List: the same map with a string under "bytes" is answered with
// invalid_arguments.
EncodableValue printArguments(const QByteArray& pdf, const QString& name)
{
    return channels::makeMap({{QStringLiteral("name"), name}, {QStringLiteral("bytes"), channels::Uint8List(pdf.begin(), pdf.end())}});
}

// What the print dialog was shown, and the answers it gives when told.
struct PanelLog {
    // The first three lists grow by one entry per dialog and are never cleared, so their size
    // counts the dialogs shown in a test.
    std::vector<QPageLayout> layouts;
    std::vector<QPrinter::DuplexMode> duplex;
    std::vector<QString> titles;
    // Holds the callbacks of dialogs not answered yet. Calling one with true prints, with false
    // cancels.
    std::vector<std::function<void(bool)>> pending;
    // The printer the user picks when accepting.
    QString printerName;
};

// Joins both ends of one in-process messenger: application_ sends the calls and channel_ hands
// them to the service. The dialog is replaced by a function that records the printer and keeps the
// callback, so the test decides when a job ends.
class PrintChannelTest : public ::testing::Test {
protected:
    // The window has to be visible before the first call, since a hidden one is answered with
    // print_unavailable.
    void SetUp() override
    {
        window_.resize(300, 200);
        window_.show();
        start(&window_);
    }

    // May be called again within a test: the new service replaces the old one behind the same
    // channel, which is how a service without a window is tried.
    void start(QWidget* view)
    {
        service_ = std::make_shared<A4PrintChannel>(view, [this](QPrinter& printer, QWidget*, std::function<void(bool)> done) {
            // Recorded before the printer name is changed, so the log holds what the channel set
            // up and not what a chosen printer brings.
            panel_.layouts.push_back(printer.pageLayout());
            panel_.duplex.push_back(printer.duplex());
            panel_.titles.push_back(printer.docName());
            if (!panel_.printerName.isEmpty()) {
                printer.setPrinterName(panel_.printerName);
            }
            // Kept instead of called: the job stays open after this function returns, until the
            // test answers.
            panel_.pending.push_back(std::move(done));
        });
        channel_.setMethodCallHandler(A4PrintChannel::handlerFor(service_));
    }

    // Returns at once with an empty optional that is filled when the answer comes. The callback
    // shares ownership of it, so a late answer still has somewhere to go after the test has
    // dropped its own pointer.
    std::shared_ptr<std::optional<MethodReply>> send(const EncodableValue& arguments, const QString& method = QStringLiteral("printPdf"))
    {
        auto reply = std::make_shared<std::optional<MethodReply>>();
        application_.invokeMethod(method, arguments, [reply](MethodReply r) { *reply = std::move(r); });
        return reply;
    }
    // For calls that are answered without the dialog. One that opens it would wait here for the
    // full two minutes, because nothing answers the panel; the test then fails and gets a default
    // reply.
    MethodReply call(const EncodableValue& arguments, const QString& method = QStringLiteral("printPdf"))
    {
        auto reply = send(arguments, method);
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->has_value(); }, 120000));
        return reply->value_or(MethodReply{});
    }
    // Sends a call that reaches the dialog and cancels it.
    MethodReply cancelled(const EncodableValue& arguments)
    {
        auto reply = send(arguments);
        // Ends on whichever comes first: a refusal, which fills the reply without a dialog, or the
        // dialog. The same helper therefore serves accepted and refused documents.
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->has_value() || !panel_.pending.empty(); }, 60'000));
        if (!panel_.pending.empty()) {
            // Moved out first, because clearing the list would destroy the callback. The list is
            // already empty when the callback runs, so a leftover entry cannot be taken for the
            // next call's dialog.
            auto done = std::move(panel_.pending.back());
            panel_.pending.clear();
            done(false);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->has_value(); }, 60'000));
        return reply->value_or(MethodReply{});
    }

    QWidget window_;
    PanelLog panel_;
    std::shared_ptr<A4PrintChannel> service_;
    // Declared before the two channels, which are built from its ends and are destroyed before it.
    channels::InProcessMessenger messenger_;
    channels::MethodChannel channel_{messenger_.host(), A4PrintChannel::channelName};
    channels::MethodChannel application_{messenger_.application(), A4PrintChannel::channelName};
};

// A failed ASSERT leaves only this helper, and the calling test goes on. An error without a
// message compares as an empty text.
void expectError(const MethodReply& reply, const QString& code, const QString& message)
{
    ASSERT_EQ(reply.kind, MethodReply::Kind::error);
    EXPECT_EQ(reply.error.code, code);
    EXPECT_EQ(reply.error.message.value_or(QString()), message);
}

TEST_F(PrintChannelTest, OnlyA4SheetsInOneOrientationReachTheDialog)
{
    const QString invalidPdf = QStringLiteral("No se pudo preparar la copia A4 para imprimir.");
    // The size may differ a little: 595 by 842 is off by 0.28 and 0.11 points and is accepted,
    // while a width 1.01 points too large is refused. The /Rotate 90 page is expected as portrait,
    // so orientation follows the page's own sides and not its rotation.
    const struct {
        const char* label;
        QByteArray pdf;
        // Without a value the document must be refused.
        std::optional<QPageLayout::Orientation> accepted;
    } cases[] = {
        {"A4", pdfWithPages({a4, a4}), QPageLayout::Portrait},
        {"whole points", pdfWithPages({{QStringLiteral("A4"), 595, 842}}), QPageLayout::Portrait},
        {"all landscape", pdfWithPages({a4Landscape, a4Landscape}), QPageLayout::Landscape},
        {"portrait turned by /Rotate", pdfWithPages({{QStringLiteral("A4"), a4.width, a4.height, 90}}), QPageLayout::Portrait},
        {"Letter", pdfWithPages({{QStringLiteral("Letter"), 612, 792}}), std::nullopt},
        {"mixed orientations", pdfWithPages({a4, a4Landscape}), std::nullopt},
        {"just over a point off", pdfWithPages({{QStringLiteral("A4"), a4.width + 1.01, a4.height}}), std::nullopt},
        {"not a PDF", QByteArray("%PDF-1.7 but nothing else"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The log lasts over all cases, so each one compares with the count before it: one more
        // dialog if accepted, none if refused.
        const std::size_t shown = panel_.layouts.size();
        const MethodReply reply = cancelled(printArguments(c.pdf, QStringLiteral("Informe.pdf")));
        if (!c.accepted) {
            expectError(reply, QStringLiteral("print_invalid_pdf"), invalidPdf);
            EXPECT_EQ(panel_.layouts.size(), shown);
            continue;
        }
        // Cancelling is an ordinary result of false, not an error.
        EXPECT_EQ(reply.result, EncodableValue(false));
        ASSERT_EQ(panel_.layouts.size(), shown + 1);
        const QPageLayout& layout = panel_.layouts.back();
        EXPECT_EQ(layout.pageSize().id(), QPageSize::A4);
        EXPECT_EQ(layout.orientation(), *c.accepted);
        // Zero margins leave the whole sheet to the page, which already has the size of the paper.
        EXPECT_EQ(layout.margins(), QMarginsF(0, 0, 0, 0));
        EXPECT_EQ(panel_.duplex.back(), QPrinter::DuplexNone);
        EXPECT_EQ(panel_.titles.back(), QStringLiteral("Informe.pdf"));
    }
    // Neither the cancelled jobs nor the refused documents may leave the service occupied.
    EXPECT_FALSE(service_->busy());
}

TEST_F(PrintChannelTest, ArgumentsAndTheWindowAreCheckedFirst)
{
    const QByteArray pdf = pdfWithPages({a4});
    // In order: no arguments, something other than a map, an empty name, bytes of the wrong type,
    // and no name at all.
    const EncodableValue invalid[] = {
        EncodableValue(),
        EncodableValue(QStringLiteral("x")),
        printArguments(pdf, QString()),
        channels::makeMap({{QStringLiteral("name"), QStringLiteral("x")}, {QStringLiteral("bytes"), QStringLiteral("%PDF")}}),
        channels::makeMap({{QStringLiteral("bytes"), channels::Uint8List(pdf.begin(), pdf.end())}}),
    };
    for (const auto& arguments : invalid) {
        expectError(call(arguments), QStringLiteral("invalid_arguments"), QStringLiteral("PDF inválido."));
    }
    // Method names are matched by case: only the first letter differs from printPdf.
    EXPECT_EQ(call(printArguments(pdf, QStringLiteral("x")), QStringLiteral("PrintPdf")).kind, MethodReply::Kind::notImplemented);
    // The arguments are valid from here on, so the window is the only reason left to refuse.
    window_.hide();
    expectError(call(printArguments(pdf, QStringLiteral("x"))), QStringLiteral("print_unavailable"),
                QStringLiteral("No se pudo abrir la ventana de impresión."));
    start(nullptr);
    expectError(call(printArguments(pdf, QStringLiteral("x"))), QStringLiteral("print_unavailable"),
                QStringLiteral("No se pudo abrir la ventana de impresión."));
    EXPECT_TRUE(panel_.layouts.empty());
}

TEST_F(PrintChannelTest, OneJobAtATime)
{
    const QByteArray pdf = pdfWithPages({a4});
    // Sent without waiting for the reply, which cannot come before the dialog is answered.
    auto first = send(printArguments(pdf, QStringLiteral("uno")));
    // The second call must find the first one at its dialog; sent earlier, it would not show that
    // an open dialog blocks the channel.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel_.pending.empty(); }, 60'000));
    expectError(call(printArguments(pdf, QStringLiteral("dos"))), QStringLiteral("print_in_progress"),
                QStringLiteral("Ya hay una impresión en curso."));
    // Even arguments that are fine otherwise do not change the answer while a job runs.
    EXPECT_TRUE(service_->busy());
    panel_.pending.front()(false);
    panel_.pending.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->has_value(); }, 60'000));
    EXPECT_EQ((*first)->result, EncodableValue(false));
    // A third job gets as far as the dialog, which shows that the end of the first one freed the
    // channel.
    EXPECT_EQ(cancelled(printArguments(pdf, QStringLiteral("tres"))).result, EncodableValue(false));
}

TEST(A4PrintJob, TheJobsCopyIsZeroedAndEmptiedWhenItEnds)
{
    const QByteArray pdf = pdfWithPages({a4});
    A4PrintJob job(channels::Uint8List(pdf.begin(), pdf.end()), QStringLiteral("x"));
    // Checked before the release, as an empty buffer afterwards proves nothing unless it held the
    // document first.
    ASSERT_EQ(job.bytes().view(), QByteArrayView(pdf));
    job.release();
    EXPECT_TRUE(job.bytes().empty());
}

// --- The real CUPS peer ---------------------------------------------------------------------

TEST_F(PrintChannelTest, ARealQueuePrintsOneSidedA4UnderTheJobName)
{
    const auto env = testing::peers();
    const QString server = env.value(QStringLiteral("VELMORA_CUPS_SERVER"));
    if (server.isEmpty() || !testing::tool("ipptool") || !testing::tool("pdfinfo")) {
        GTEST_SKIP() << "no CUPS peer (scripts/peers start) or no ipptool/pdfinfo";
    }
    ASSERT_TRUE(testing::chooseCupsPeer());
    panel_.printerName = env.value(QStringLiteral("VELMORA_CUPS_QUEUE"));
    const QString output = env.value(QStringLiteral("VELMORA_CUPS_OUTPUT"));
    // The random number keeps the lookup in the output folder from matching a file left by an
    // earlier run.
    const QString name = QStringLiteral("velmora-%1.pdf").arg(QRandomGenerator::global()->generate());

    // The third page carries /Rotate 90, so the job also shows that a turned page comes out on A4.
    auto reply = send(printArguments(pdfWithPages({a4, a4, {QStringLiteral("A4"), a4.width, a4.height, 90}}), name));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel_.pending.empty(); }, 60'000));
    panel_.pending.front()(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->has_value(); }, 120000));
    ASSERT_EQ((*reply)->kind, MethodReply::Kind::success) << (*reply)->error.code.toStdString();
    EXPECT_EQ((*reply)->result, EncodableValue(true));

    const QString printed = testing::waitForPrintedFile(output, name);
    ASSERT_FALSE(printed.isEmpty());
    // The scheduler is asked by job number, which only the file name tells here: a name ending in
    // "job_12.pdf" gives 12.
    const auto jobNumber = QRegularExpression(QStringLiteral("job_(\\d+)\\.pdf$")).match(printed);
    ASSERT_TRUE(jobNumber.hasMatch()) << printed.toStdString();
    QString attributes;
    // A complete file does not mean that the scheduler has closed the job yet, so its state is
    // asked for again until it is completed. The last answer is kept for the failure messages and
    // the checks below.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            attributes = testing::jobAttributes(server, panel_.printerName, jobNumber.captured(1).toInt());
            return attributes.contains(QStringLiteral("job-state (enum) = completed"));
        },
        60000))
        << attributes.toStdString();
    EXPECT_TRUE(attributes.contains(QStringLiteral("job-name (nameWithoutLanguage) = ") + name)) << attributes.toStdString();
    EXPECT_TRUE(attributes.contains(QStringLiteral("sides (keyword) = one-sided"))) << attributes.toStdString();
    // Either keyword names the same paper, and which one is reported is left open.
    EXPECT_TRUE(attributes.contains(QRegularExpression(QStringLiteral("media \\(keyword\\) = (A4|iso_a4_210x297mm)"))))
        << attributes.toStdString();

    // With a page range pdfinfo writes a size line for every page in it, such as "Page 1 size: ...
    // (A4)", rather than for the first page alone.
    const QString info = testing::toolOutput(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                                        QStringLiteral("3"), printed});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+3")))) << info.toStdString();
    for (const QString& line : info.split(QLatin1Char('\n'))) {
        // Picks out the size lines: "Pages:" fails the first condition because of its "s", and a
        // page's rotation line fails the second.
        if (line.startsWith(QStringLiteral("Page ")) && line.contains(QStringLiteral(" size:"))) {
            EXPECT_TRUE(line.contains(QStringLiteral("(A4)"))) << line.toStdString();
        }
    }
}

} // namespace
} // namespace host
