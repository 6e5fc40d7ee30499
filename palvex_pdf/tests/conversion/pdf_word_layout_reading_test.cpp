// A page's text as Word lines, and the proof that no visible text hides under a clip the layout
// cannot reproduce, read from small hand-written pages through the engine's text page.

#include "palvex_pdf/conversion/pdf_word_layout_reading.h"
#include "palvex_pdf/core/errors.h"
#include "support/test_support.h"

#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_page_objects.h>

#include <gtest/gtest.h>

namespace app {
namespace {

// One page of 612 x 792 drawing `content`, with Helvetica as /F1 (code 1 the "fi" ligature), a
// graphics state /Clear that fills with alpha 0, and the given extra objects from number 7 on
// (/X1 names object 7 as a form).
QByteArray pageDrawing(const QByteArray& content, const QList<QByteArray>& extra = {})
{
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 4 0 R >> "
        "/ExtGState << /Clear 6 0 R >>" + QByteArray(extra.isEmpty() ? "" : " /XObject << /X1 7 0 R >>") + " >> >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding /Differences [1 /fi] >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /ExtGState /ca 0 >>",
    };
    objects.append(extra);
    return testing::pdfOfObjects(objects);
}

QByteArray formOf(const QByteArray& content, const QByteArray& bbox = "[0 0 612 792]", const QByteArray& matrix = "[1 0 0 1 0 0]")
{
    return "<< /Type /XObject /Subtype /Form /BBox " + bbox + " /Matrix " + matrix + " /Resources << /Font << /F1 4 0 R >> >> /Length "
        + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

struct PageReading {
    std::shared_ptr<pdf::PdfDocument> document;
    std::optional<pdf::PdfPageContent> content;
};

PageReading readPage(const QByteArray& pdf)
{
    PageReading reading;
    reading.document = pdf::PdfDocument::open(pdf::Bytes(pdf.begin(), pdf.end()));
    reading.content.emplace(pdf::PdfPageContent::read(*reading.document, 0));
    return reading;
}

// The lines as "text|text" per run joined by "/", or the failure's message.
QString linesOf(const QByteArray& content)
{
    try {
        const PageReading reading = readPage(pageDrawing(content));
        const detail::PdfWordLayoutPageText text = detail::readWordLayoutText(reading.content->text, pdf::PdfPoint{0, 0});
        QStringList lines;
        for (const PdfWordLayoutText& line : text.lines) {
            QStringList runs;
            for (const PdfWordLayoutRun& run : line.runs) {
                runs.append(run.text);
            }
            lines.append(runs.join(QLatin1Char('|')));
        }
        return lines.join(QLatin1Char('/'));
    } catch (const AppException& e) {
        return e.message();
    }
}

QString clipVerdict(const QByteArray& content, const QList<QByteArray>& extra = {})
{
    try {
        const PageReading reading = readPage(pageDrawing(content, extra));
        detail::verifyWordLayoutTextClips(reading.content->objects, pdf::PdfRect{0, 0, 612, 792});
        return QStringLiteral("ok");
    } catch (const UnsupportedError& e) {
        return e.message();
    }
}

TEST(PdfWordLayoutText, CharactersGroupIntoLinesAsWordPlacesThem)
{
    const struct {
        const char* content;
        const char* lines;
    } cases[] = {
        {"BT /F1 10 Tf 72 700 Td (Hello world) Tj ET", "Hello world"},
        // A real line break ends the line; the layout never joins text a break separates.
        {"BT /F1 10 Tf 72 700 Td (one) Tj 0 -14 Td (two) Tj ET", "one/two"},
        // Two show operations touching on one baseline in one style are one line.
        {"BT /F1 10 Tf 72 700 Td (Lant) Tj (ern) Tj ET", "Lantern"},
        // Far apart on one baseline: two boxes.
        {"BT /F1 10 Tf 72 700 Td (left) Tj 300 0 Td (right) Tj ET", "left/right"},
        // Going back to the left starts a new line.
        {"BT /F1 10 Tf 200 700 Td (later) Tj -100 0 Td (back) Tj ET", "later/back"},
        // A colour change within a line only starts a run.
        {"BT /F1 10 Tf 72 700 Td (red) Tj 1 0 0 rg (blue) Tj ET", "red|blue"},
        // Invisible and fully transparent text vanish and split the line around them.
        {"BT /F1 10 Tf 72 700 Td (seen) Tj 3 Tr (hidden) Tj 0 Tr (again) Tj ET", "seen/again"},
        {"BT /F1 10 Tf 72 700 Td (seen) Tj /Clear gs (clear) Tj ET", "seen"},
        // The ligature shows as its letters.
        {"BT /F1 10 Tf 72 700 Td [(of) <01> (ce)] TJ ET", "office"},
        {"BT /F1 10 Tf 72 700 Td (   ) Tj ET", ""},
        {"BT /F1 10 Tf 150 Tz 72 700 Td (wide) Tj ET", "wide"},
        {"BT /F1 10 Tf 1 Tr 72 700 Td (outlined) Tj ET", "Outlined or clipping PDF text is not supported"},
        {"BT /F1 10 Tf 7 Tr 72 700 Td (clipping) Tj ET", "Outlined or clipping PDF text is not supported"},
        {"BT /F1 10 Tf 300 Tz 72 700 Td (stretched) Tj ET", "Transformed PDF text needs another Word engine"},
        {"BT /F1 10 Tf 0 1 -1 0 300 300 Tm (turned) Tj ET", "Transformed PDF text needs another Word engine"},
        {"BT /F1 10 Tf 1 0.3 0 1 72 700 Tm (skewed) Tj ET", "Transformed PDF text needs another Word engine"},
        {"BT /F1 0.5 Tf 72 700 Td (tiny) Tj ET", "The PDF text has an unsupported effective size"},
        {"BT /F1 201 Tf 72 300 Td (huge) Tj ET", "The PDF text has an unsupported effective size"},
        {"BT /F1 10 Tf 72 700 Td <FF> Tj ET", "The PDF font has no reliable Unicode mapping"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linesOf(c.content), QString::fromUtf8(c.lines)) << c.content;
    }
}

TEST(PdfWordLayoutText, LinesCarryTheirStylePlacementAndLength)
{
    const PageReading reading = readPage(pageDrawing("BT /F1 12 Tf 150 Tz 0.2 0.4 0.6 rg 72 700 Td [(of) <01> (ce)] TJ ET"));
    const detail::PdfWordLayoutPageText text = detail::readWordLayoutText(reading.content->text, pdf::PdfPoint{10, 20});
    ASSERT_EQ(text.lines.size(), 1u);
    const PdfWordLayoutText& line = text.lines.front();
    EXPECT_DOUBLE_EQ(line.x, 62);
    EXPECT_DOUBLE_EQ(line.baseline, 680);
    EXPECT_GT(line.bounds.width(), 0);
    EXPECT_LT(line.bounds.bottom, 680);
    ASSERT_EQ(line.runs.size(), 1u);
    const PdfWordLayoutRun& run = line.runs.front();
    EXPECT_EQ(run.text, QStringLiteral("office"));
    EXPECT_EQ(run.fontFamily, QStringLiteral("Arial"));
    EXPECT_DOUBLE_EQ(run.fontSize, 12);
    EXPECT_EQ(run.textScale, 150);
    EXPECT_EQ(run.color, (pdf::PdfRgba{51, 102, 153, 255}));
    EXPECT_EQ(text.characterCount, 5u);

    // 2,048 characters fill a line; the ligature counts once however many letters it shows.
    const QByteArray full(2047, 'x');
    EXPECT_EQ(linesOf("BT /F1 1 Tf 0 700 Td [(" + full + ") <01>] TJ ET").size(), 2049);
    EXPECT_EQ(linesOf("BT /F1 1 Tf 0 700 Td (" + full + "xx) Tj ET"), QStringLiteral("The PDF text line exceeds the Word limit"));
}

TEST(PdfWordLayoutText, FontNamesBecomeFamiliesWordKnows)
{
    const struct {
        const char* name;
        std::int64_t flags;
        int weight;
        const char* family;
        bool bold;
        bool italic;
    } cases[] = {
        {"ABCDEF+Arial-BoldMT", 0, 400, "Arial", true, false},
        {"Helvetica-Oblique", 0, 400, "Arial", false, true},
        {"Times-Roman", 0, 400, "Times New Roman", false, false},
        {"TimesNewRomanPS-BoldItalicMT", 0, 400, "Times New Roman", true, true},
        {"ArialMT", 0, 400, "Arial", false, false},
        {"Courier", 0, 400, "Courier New", false, false},
        {"LiberationSerif", 0x40, 700, "LiberationSerif", true, true},
        {"DejaVuSans,Bold", 0x40000, 400, "DejaVuSans", true, false},
        {"abcdef+Frutiger-Light", 0, 300, "abcdef+Frutiger", false, false},
        {"Bold", 0, 400, "Arial", true, false},
    };
    for (const auto& c : cases) {
        const detail::PdfWordLayoutFontStyle style = detail::wordLayoutFontStyle(QString::fromLatin1(c.name), c.flags, c.weight);
        EXPECT_EQ(style.family, QString::fromLatin1(c.family)) << c.name;
        EXPECT_EQ(style.bold, c.bold) << c.name;
        EXPECT_EQ(style.italic, c.italic) << c.name;
    }
}

TEST(PdfWordLayoutClips, VisibleTextMustSitInsidePlainRectangles)
{
    const QByteArray text = "BT /F1 10 Tf 80 700 Td (clip me) Tj ET";
    const struct {
        QByteArray content;
        const char* verdict;
    } cases[] = {
        {text, "ok"},
        {"72 690 200 30 re W n " + text, "ok"},
        {"72 690 m 272 690 l 272 720 l 72 720 l 72 690 l h W n " + text, "ok"},
        {"72 690 m 272 690 l 272 720 c 72 720 l h W n " + text, "The PDF has a non-rectangular text clip"},
        {"q 0.7071 0.7071 -0.7071 0.7071 300 300 cm 0 0 400 400 re W n Q " + text, "ok"},
        {"0.7071 0.7071 -0.7071 0.7071 300 300 cm 0 0 400 400 re W n 0.7071 -0.7071 0.7071 0.7071 -424.26 0 cm " + text,
         "The PDF has a non-rectangular text clip"},
        {"72 690 20 30 re W n " + text, "The PDF text is partly outside its clipping rectangle"},
        {"BT /F1 10 Tf 590 700 Td (over the edge) Tj ET", "The PDF text is partly outside its clipping rectangle"},
        // Invisible text is removed whatever clips it.
        {"300 700 m 400 800 500 700 300 600 c h W n BT 3 Tr /F1 10 Tf 320 700 Td (ghost) Tj ET", "ok"},
        {"BT 7 Tr /F1 10 Tf 80 700 Td (clipping) Tj ET", "Clipping PDF text cannot be removed safely"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clipVerdict(c.content), QString::fromLatin1(c.verdict)) << c.content.constData();
    }
}

TEST(PdfWordLayoutClips, FormsMayScaleButNotTurnTextAndTheirBoxClips)
{
    const QByteArray inner = "BT /F1 10 Tf 80 700 Td (in a form) Tj ET";
    EXPECT_EQ(clipVerdict("q 0.5 0 0 0.5 0 0 cm /X1 Do Q", {formOf(inner)}), QStringLiteral("ok"));
    EXPECT_EQ(clipVerdict("q 0 1 -1 0 792 0 cm /X1 Do Q", {formOf(inner)}), QStringLiteral("The PDF text clip has an unsupported transform"));
    EXPECT_EQ(clipVerdict("q 0 1 -1 0 792 0 cm /X1 Do Q", {formOf("0 0 100 100 re f")}), QStringLiteral("ok"));
    // Text outside the form's box is not shown by the PDF, so Word must not show it either.
    EXPECT_EQ(clipVerdict("/X1 Do", {formOf(inner, "[0 0 100 100]")}), QStringLiteral("The PDF text is partly outside its clipping rectangle"));
}

} // namespace
} // namespace app
