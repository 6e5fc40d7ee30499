// Text recognition for pages without a usable text layer: when a text layer is not trusted, the
// render and font sizes, and Tesseract (the real one) reading a scanned page of Spanish and
// English lines back into lines at the places they were printed.

#include "conversion/installed_fonts.h"
#include "conversion/pdf_to_docx_converter.h"
#include "conversion/text_recognition.h"
#include "support/text_pdf_fixtures.h"

#include <palvex_pdf/core/memory_pdf_document.h>

#include <QByteArray>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace host {
namespace {

using ConversionError = PdfToDocxConverter::ConversionError;

// The small run is counted first in the arguments but appended after the regular 10 point run.
// With counts that add up to 100, each count reads as a percentage: textOfSizes(25, 75) is 75
// readable characters followed by 25 small ones.
StyledText textOfSizes(int small, int regular, double smallSize = 5)
{
    StyledText text;
    text.append(QString(regular, u'a'), TextAttributes{FontSpec{QStringLiteral("Helvetica"), {}, 10}, QColor(Qt::black), {}});
    text.append(QString(small, u'b'), TextAttributes{FontSpec{QStringLiteral("Helvetica"), {}, smallSize}, QColor(Qt::black), {}});
    return text;
}

TEST(TextRecognitionTest, ATextLayerAQuarterOfWhichIsUnderSixPointsIsNotUsed)
{
    // The share is inclusive and the size limit is not: 25 of 100 already rejects the layer and 24
    // does not, while 5.99 points is small and 6 is not.
    EXPECT_TRUE(hasUnusableTextLayer(textOfSizes(25, 75))) << "25 small characters of 100";
    EXPECT_FALSE(hasUnusableTextLayer(textOfSizes(24, 76))) << "24 of 100";
    EXPECT_FALSE(hasUnusableTextLayer(textOfSizes(100, 0, 6))) << "6 points is not small";
    EXPECT_TRUE(hasUnusableTextLayer(textOfSizes(100, 0, 5.99)));
    EXPECT_TRUE(hasUnusableTextLayer(StyledText())) << "no text at all";
    // A bare "less than 6" comparison would take 0 and -3 for small text and reject a layer made
    // up entirely of such sizes. Here all 100 characters have the odd size, so counting them as
    // small would turn the result.
    for (const double unusable : {0.0, -3.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_FALSE(hasUnusableTextLayer(textOfSizes(100, 0, unusable))) << "a size of " << unusable << " counts as readable";
    }
    EXPECT_FALSE(hasUnusableTextLayer(StyledText(QString(100, u'x'), TextAttributes{}))) << "text without a font is readable";
    // Lengths count UTF-16 units: 13 characters outside the Basic Multilingual Plane are 26 of 100.
    StyledText pairs = textOfSizes(0, 74);
    // Counted as code points these would be 13 of 87, about 15 percent, and the layer would pass.
    // Counted as UTF-16 units they are 26 of 100, which is over the quarter.
    pairs.append(QString::fromUcs4(std::u32string(13, U'\U0001D400').data(), 13),
                 TextAttributes{FontSpec{QStringLiteral("Helvetica"), {}, 4}, QColor(Qt::black), {}});
    EXPECT_TRUE(hasUnusableTextLayer(pairs));
}

TEST(TextRecognitionTest, PagesRenderAtUpToFourPixelsAPointAnd3500OnTheLongerSide)
{
    struct Case {
        pdf::PdfRect crop;
        int rotation;
        QSize pixels;
    };
    // Sizes round up. The first page gives 595.28 x 4 = 2381.12, so 2382, and 841.89 x 4 =
    // 3367.56, so 3368. The second would be 4763 high at that scale, so its longer side is held at
    // 3500 and the other becomes 841.89 / 1190.55 x 3500 = 2475.003, so 2476. A quarter turn swaps
    // the two. In the last case the crop box's size counts and its offset does not.
    const Case cases[] = {
        {{0, 0, 595.28, 841.89}, 0, {2382, 3368}},
        {{0, 0, 841.89, 1190.55}, 0, {2476, 3500}},
        {{0, 0, 841.89, 1190.55}, 90, {3500, 2476}},
        {{100, 100, 110, 105}, 0, {40, 20}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecognitionRendering::of(PageSpace(c.crop, c.rotation)).pixels, c.pixels) << c.crop.toString();
    }
    // A page without area or with an infinite side has no usable pixel size, so it must throw
    // before anything is rendered.
    EXPECT_THROW((void)RecognitionRendering::of(PageSpace({0, 0, 0, 100}, 0)), ConversionError);
    EXPECT_THROW((void)RecognitionRendering::of(PageSpace({0, 0, std::numeric_limits<double>::infinity(), 100}, 0)), ConversionError);

    // The three values fit 0.86 of the line's height, held between 7 and 18: 20 gives 17.2, 30
    // would give 25.8 and is cut to 18, and 5 would give 4.3 and is raised to 7.
    EXPECT_DOUBLE_EQ(recognizedFontSize(20), 17.2);
    EXPECT_DOUBLE_EQ(recognizedFontSize(30), 18);
    EXPECT_DOUBLE_EQ(recognizedFontSize(5), 7);
}

struct PrintedLine {
    testing::FixtureText text;
    // Whether a letter reaches below the baseline.
    bool descends;
};

// Listed from the top of the page down, because the test pairs recognised lines with these by
// index. The flag must agree with the letters: the first line has no p, q, g, j or y, so its box
// is expected to end at the baseline.
const PrintedLine printedLines[] = {
    {{72, 700, "Informe trimestral de ventas", 20}, false},
    {{72, 650, "La facturaci\u00f3n creci\u00f3 un nueve por ciento", 14}, true},
    {{72, 580, "Quarterly sales report", 20}, true},
    {{72, 530, "Net revenue grew by nine percent this year", 14}, true},
};

pdf::Bytes scannedPdf()
{
    std::vector<testing::FixtureText> texts;
    for (const PrintedLine& line : printedLines) {
        texts.push_back(line.text);
    }
    return testing::fixturePdf({testing::scannedPage(texts)});
}

// The page space is fixed at an unrotated 612 by 792, so fixtures read through here must have that
// size for the boxes to land in page coordinates. The view does not own the bytes; the caller's
// buffer outlives the call. The index goes through unchecked, which lets a test ask for a page
// that is not there.
std::vector<TextLine> recognized(const pdf::Bytes& bytes, int pageIndex = 0)
{
    const app::MemoryPdfDocument rendering(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    return recognizeText(PageRendering{rendering.document(), pageIndex, PageSpace({0, 0, 612, 792}, 0)});
}

QString textOf(const TextLine& line)
{
    QString text;
    for (const TextPiece& piece : line.pieces) {
        // The separator depends on the text gathered so far, so leading empty pieces do not put a
        // space in front.
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + piece.text.string();
    }
    return text;
}

TEST(TextRecognitionTest, TesseractReadsAScannedPageIntoLinesWhereTheyWerePrinted)
{
    const std::vector<TextLine> lines = recognized(scannedPdf());
    // Must stop the test on a mismatch, since the loop indexes printedLines with the recognised
    // line's number.
    ASSERT_EQ(lines.size(), std::size(printedLines));
    // In points. A 792 point page renders at 4 pixels a point (3168 is under 3500), so this allows
    // 12 pixels.
    constexpr double tolerance = 3;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const testing::FixtureText& printed = printedLines[i].text;
        SCOPED_TRACE(printed.text);
        EXPECT_EQ(textOf(lines[i]), QString::fromStdString(printed.text));
        const pdf::PdfRect& box = lines[i].bounds;
        const double right = printed.x + printed.face.measure(printed.text, printed.size);
        // Helvetica's capitals and ascenders reach 0.718 of the size; its descenders 0.207 below.
        const double top = printed.y + 0.718 * printed.size;
        // For the second line, 14 points at y 650, the expected bottom is 650 - 0.207 x 14 =
        // 647.1. For the first, without descenders, it stays at 700.
        const double bottom = printed.y - (printedLines[i].descends ? 0.207 * printed.size : 0);
        EXPECT_NEAR(box.left, printed.x, tolerance) << box.toString();
        EXPECT_NEAR(box.right, right, tolerance) << box.toString();
        EXPECT_NEAR(box.top, top, tolerance) << box.toString();
        EXPECT_NEAR(box.bottom, bottom, tolerance) << box.toString();
    }
    // Recognised text is written in the system font, black, and names no original family.
    const TextAttributes* attributes = lines[0].pieces[0].text.attributesAt(0);
    ASSERT_NE(attributes, nullptr);
    // The expected size comes from the recognised piece's own height, so this checks the rule that
    // links box and font and does not depend on the exact height Tesseract reports.
    EXPECT_EQ(attributes->font, InstalledFonts::systemFont(recognizedFontSize(lines[0].pieces[0].bounds.height())));
    EXPECT_EQ(attributes->color, QColor(Qt::black));
    EXPECT_FALSE(attributes->originalFontFamily);
}

TEST(TextRecognitionTest, ABlankPageHasNoLinesAndAPageThatCannotBeRenderedFails)
{
    const pdf::Bytes blank = testing::fixturePdf({testing::FixturePdfPage{{}, {}}});
    EXPECT_TRUE(recognized(blank).empty());
    try {
        (void)recognized(blank, 3);
        // Reached when nothing was thrown. The try block stands in for EXPECT_THROW because the
        // error's kind has to be looked at too.
        ADD_FAILURE() << "a page QtPdf does not have was rendered";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.kind(), ConversionError::Case::pageRenderFailed);
    }
}

// Sets an environment variable for the scope and puts back what was there.
class ScopedEnvironment {
public:
    // The old value and whether it existed are read in the initialisers, before the body
    // overwrites the variable.
    ScopedEnvironment(const char* name, const QByteArray& value) : name_(name), before_(qgetenv(name)), wasSet_(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (wasSet_) {
            qputenv(name_, before_);
        } else {
            qunsetenv(name_);
        }
    }

private:
    // Kept as a bare pointer, so the name must outlive the object; a string literal does.
    const char* name_;
    QByteArray before_;
    // An unset variable and one set to nothing both read back as empty bytes. This flag tells the
    // destructor whether to write the value back or remove the variable.
    bool wasSet_;
};

TEST(TextRecognitionTest, MissingLanguageDataIsARecognitionErrorOfItsOwn)
{
    const pdf::Bytes blank = testing::fixturePdf({testing::FixturePdfPage{{}, {}}});
    const QTemporaryDir empty;
    {
        // The inner braces end the override before the last check. That second read of the same
        // page shows that the missing data caused the error, not the page.
        const ScopedEnvironment data("TESSDATA_PREFIX", empty.path().toUtf8());
        EXPECT_THROW((void)recognized(blank), TextRecognitionError);
    }
    EXPECT_NO_THROW((void)recognized(blank)) << "with the data back, it reads again";
}

} // namespace
} // namespace host
