// Guards the print sheets and the printer: the card sheet puts the two faces where they belong at
// card size on one A4 page and refuses other page counts before rendering; renderings land on
// white, not on transparency; the printer sends the safe job name and the sheet, never touches
// the caller's buffer and reads an empty answer as "not printed".
#include "support/test_support.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/memory_pdf_document.h"
#include "palvex_pdf/pdf/id_card_print_sheet.h"
#include "palvex_pdf/pdf/pdf_printer.h"

#include <channels/method_channel.h>

#include <pdf_document/pdf_blank_document.h>
#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_page.h>

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace app {
namespace {

using testing::run;

// Makes a deep copy, so the result stays valid after a temporary argument is gone.
QByteArray bytesOf(const pdf::Bytes& bytes) { return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())); }

QByteArray blankPdf(double width, double height, int pages)
{
    return bytesOf(pdf::PdfBlankDocument::create({width, height}, pages));
}

// Waits at most 60 seconds and returns whatever was printed. A program that cannot start gives an
// empty text, which the caller notices because its expected lines are missing.
QString toolOutput(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Returns the operands of the matched cm operators on the first page as one flat list, six per
// operator in drawing order. The caller can so tell the first face from the second by position
// alone.
std::vector<double> cmOperands(const QByteArray& pdfBytes)
{
    const auto document = pdf::PdfDocument::open(pdf::Bytes(pdfBytes.begin(), pdfBytes.end()));
    const pdf::Bytes content = document->page(0)->contentBytes();
    // Latin-1 maps each byte to one character, so bytes that are not text cannot upset the
    // conversion.
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(content.data()), static_cast<qsizetype>(content.size()));
    std::vector<double> numbers;
    const QRegularExpression cm(QStringLiteral("([-\\d.]+) ([-\\d.]+) ([-\\d.]+) ([-\\d.]+) ([-\\d.]+) ([-\\d.]+) cm"));
    for (auto it = cm.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        // Group 0 is the whole match, so the six operands are groups 1 to 6.
        for (int i = 1; i <= 6; ++i) {
            numbers.push_back(match.captured(i).toDouble());
        }
    }
    return numbers;
}

TEST(IdCardPrintSheet, FacesAreRenderedAtCardSizeAt300Dpi)
{
    // A face is scaled to fit inside the 1011 × 638 pixel slot with its proportions kept. For the
    // A4 page the height is the limit: 595.28 × 638 / 841.89 is about 451.1, hence 451 pixels. In
    // the last row the height would round to zero, and one pixel is kept so that there is
    // something to render.
    const struct {
        double width;
        double height;
        std::pair<int, int> pixels;
    } cases[] = {
        {IdCardPrintSheet::slotWidth, IdCardPrintSheet::slotHeight, {1011, 638}},
        {IdCardPrintSheet::slotHeight, IdCardPrintSheet::slotWidth, {402, 638}},
        {595.28, 841.89, {451, 638}},
        {1e9, 1, {1011, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IdCardPrintSheet::facePixels(c.width, c.height), c.pixels) << c.width << " x " << c.height;
    }
    // Not a number needs a row of its own, because it compares false with everything and would
    // slip through a plain "zero or less" test.
    for (const auto& [w, h] : std::vector<std::pair<double, double>>{{0, 10}, {10, -1}, {std::nan(""), 10}, {INFINITY, 10}}) {
        try {
            (void)IdCardPrintSheet::facePixels(w, h);
            ADD_FAILURE() << "accepted " << w << " x " << h;
        } catch (const FormatException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("La página del PDF tiene un tamaño inválido."));
        }
    }
}

TEST(IdCardPrintSheet, OnlyTwoPageDocumentsAreAccepted)
{
    // The third input is not a readable PDF. It must give the same message as a wrong page count,
    // not a parser error.
    for (const QByteArray& pdf : {blankPdf(200, 100, 3), blankPdf(200, 100, 1), QByteArray("%PDF-1.7 not really")}) {
        try {
            (void)run(IdCardPrintSheet::build(pdf, false));
            ADD_FAILURE() << "accepted a document without two pages";
        } catch (const FormatException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("La impresión de tarjeta requiere un PDF de exactamente dos páginas."));
        }
    }
}

TEST(IdCardPrintSheet, TheFrontSitsAboveTheBackCentredOnTheSheet)
{
    const QByteArray card = blankPdf(IdCardPrintSheet::slotWidth, IdCardPrintSheet::slotHeight, 2);
    const QByteArray callerCopy = card;
    for (const bool landscape : {false, true}) {
        SCOPED_TRACE(landscape);
        const SecureBytes sheet = run(IdCardPrintSheet::build(card, landscape));
        const QByteArray bytes = sheet.view().toByteArray();
        EXPECT_EQ(card, callerCopy);
        // A4 in points, with the sides swapped for landscape.
        const double width = landscape ? 841.89 : 595.28;
        const double height = landscape ? 595.28 : 841.89;
        const auto document = pdf::PdfDocument::open(pdf::Bytes(bytes.begin(), bytes.end()));
        ASSERT_EQ(document->pageCount(), 1);
        EXPECT_DOUBLE_EQ(document->page(0)->mediaBox().width(), width);
        EXPECT_DOUBLE_EQ(document->page(0)->mediaBox().height(), height);

        // Each face is 1011 × 638 pixels drawn 242.47 × 153.01 pt, 0.09 pt in from each side of its slot.
        const std::vector<double> cm = cmOperands(bytes);
        // Two faces with six operands each. The check is fatal because the loop below indexes into
        // the list.
        ASSERT_EQ(cm.size(), 12u);
        // The lower left corner of the centred pair. PDF coordinates start at the bottom of the
        // page, so y0 belongs to the lower card.
        const double x0 = (width - IdCardPrintSheet::slotWidth) / 2;
        const double y0 = (height - IdCardPrintSheet::pairHeight) / 2;
        for (int face = 0; face < 2; ++face) {
            // Operands 0 and 3 are the drawn width and height, 4 and 5 the position. The height
            // fills the slot at 153.014 pt, and the width follows from the pixels: 1011 / 638 ×
            // 153.014 is about 242.47, slightly less than the slot, hence the small shift to the
            // right.
            const double* m = &cm[static_cast<std::size_t>(face) * 6];
            EXPECT_NEAR(m[0], 242.47, 0.005);
            EXPECT_NEAR(m[3], 153.014, 0.005);
            EXPECT_NEAR(m[4], x0 + 0.088, 0.005);
            // The front is drawn first and lies one slot and one gap higher than the back.
            const double slotBottom = face == 0 ? y0 + IdCardPrintSheet::slotHeight + IdCardPrintSheet::slotGap : y0;
            EXPECT_NEAR(m[5], slotBottom, 0.005);
        }
        // An extra check that runs only where the tool is installed; without it the geometry above
        // still counts.
        const QString pdfimages = QStandardPaths::findExecutable(QStringLiteral("pdfimages"));
        if (!pdfimages.isEmpty()) {
            testing::TempFolder dir;
            testing::writeFile(dir.file(QStringLiteral("sheet.pdf")), bytes);
            const QString list = toolOutput(pdfimages, {QStringLiteral("-list"), dir.file(QStringLiteral("sheet.pdf"))});
            // Both faces must be embedded at the exact pixel size as 8-bit RGB JPEG, so neither
            // was scaled again or left out.
            EXPECT_EQ(list.count(QRegularExpression(QStringLiteral("image\\s+1011\\s+638\\s+rgb\\s+3\\s+8\\s+jpeg"))), 2) << list.toStdString();
        }
    }
}

TEST(MemoryPdfDocument, RenderingsAreDrawnOntoWhite)
{
    const QByteArray pdf = blankPdf(100, 50, 1);
    const MemoryPdfDocument document(pdf);
    ASSERT_TRUE(document.ready());
    QImage rendering = document.document().render(0, QSize(40, 20));
    ASSERT_FALSE(rendering.isNull());
    // QtPdf leaves an empty page transparent.
    EXPECT_EQ(qAlpha(rendering.pixel(5, 5)), 0);
    // The function also empties the image passed to it, which the last check confirms, so the
    // rendering must not be used afterwards.
    const QImage paper = onWhite(rendering);
    EXPECT_EQ(paper.pixel(5, 5), qRgb(255, 255, 255));
    EXPECT_TRUE(rendering.isNull());
}

// The host's end of the print channel, recording the calls.
struct FakePrintHost {
    // The handler keeps a pointer to this object, so the host must stay where it was built. It
    // reads the answer and the error at each call, which lets a test change them between two
    // prints; a set error wins over the answer.
    FakePrintHost()
    {
        channel.setMethodCallHandler([this](const channels::MethodCall& call, const channels::MethodResultPtr& result) {
            calls.push_back(call);
            if (error) {
                result->error(*error, QStringLiteral("Ya hay una impresión en curso."));
            } else {
                result->success(answer);
            }
        });
    }
    // Declared before the channel because the channel's initializer uses it, and members are built
    // in the order of their declaration.
    channels::InProcessMessenger messenger;
    channels::MethodChannel channel{messenger.host(), QString::fromUtf16(PdfPrinter::channelName)};
    std::vector<channels::MethodCall> calls;
    channels::EncodableValue answer = true;
    std::optional<QString> error;
};

// The bytes are taken by value, so the coroutine has its own copy even if the caller's is gone
// before it runs.
QCoro::Task<SecureBytes> fakeSheet(QByteArray bytes) { co_return SecureBytes(QByteArrayView(bytes)); }

TEST(PdfPrinter, SendsTheSheetUnderTheSafeName)
{
    FakePrintHost host;
    std::vector<std::pair<QByteArray, bool>> prepared;
    // Records what it is given and returns different bytes, so the test can tell whether the sheet
    // or the original was sent.
    const PdfPrinter printer(host.messenger.application(), [&](const SecureBytes& bytes, bool landscape) {
        prepared.emplace_back(bytes.view().toByteArray(), landscape);
        return fakeSheet("%PDF-sheet");
    });
    const QByteArray original("%PDF-original");
    QByteArray caller = original;

    // The folder part of the name is dropped, the colon and the question mark become underscores,
    // and ".pdf" is added: "Carta_ 1_.pdf".
    EXPECT_TRUE(run(printer.print(caller, true, QStringLiteral("C:\\docs\\Carta: 1?"))));
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(prepared[0], std::make_pair(original, true));
    const QByteArray sheet("%PDF-sheet");
    EXPECT_EQ(host.calls.back().method, QStringLiteral("printPdf"));
    EXPECT_EQ(host.calls.back().arguments,
              channels::EncodableValue(channels::makeMap({{QStringLiteral("name"), QStringLiteral("Carta_ 1_.pdf")},
                                                          {QStringLiteral("bytes"), channels::Uint8List(sheet.begin(), sheet.end())}})));

    // An A4 document goes as it is, and the caller's own buffer keeps its bytes.
    EXPECT_TRUE(run(printer.print(caller, false, QStringLiteral("a4"), true)));
    // The count is still one: with the last argument true the sheet is not built and the original
    // bytes are sent.
    EXPECT_EQ(prepared.size(), 1u);
    EXPECT_EQ(*channels::findKey(*host.calls.back().arguments.asMap(), u"bytes"),
              channels::EncodableValue(channels::Uint8List(original.begin(), original.end())));
    EXPECT_EQ(caller, original);

    // A default value is the null answer, which must read as "not printed" and not as an error.
    host.answer = channels::EncodableValue();
    EXPECT_FALSE(run(printer.print(caller, false, QStringLiteral("x"), true)));
    // An error from the host, in contrast, has to reach the caller as an exception with its code
    // intact.
    host.error = QStringLiteral("print_in_progress");
    try {
        (void)run(printer.print(caller, false, QStringLiteral("x"), true));
        ADD_FAILURE() << "a host error was lost";
    } catch (const channels::PlatformException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("print_in_progress"));
    }
}

} // namespace
} // namespace app
