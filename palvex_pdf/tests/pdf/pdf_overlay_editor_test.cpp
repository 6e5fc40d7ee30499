// Guards the overlay editor: the box geometry the reader shares, text boxes, typed signatures and
// images drawn by poppler exactly at the rectangles computed (on a page whose crop box is not at
// the origin), a phone photo stamped upright, and outputs that are new files only, never left
// behind half-written.
#include "pdf/annotation_oracles.h"
#include "pdf/overlay_test_files.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/pdf/pdf_overlay_editor.h"

#include <pdf_cos/cos_document.h>
#include <pdf_cos/cos_exceptions.h>
#include <pdf_document/pdf_annotation.h>
#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_page.h>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QPainter>
#include <QRect>
#include <QRegularExpression>

#include <functional>
#include <optional>

namespace app {
namespace {

using testing::readFile;
using testing::run;
using testing::TempFolder;
using testing::writeFile;

// Checks the overlay geometry as plain arithmetic, then has the editor write real PDFs and reads
// them back through the pdf engine, through qpdf and as rendered pixels. Positions given to the
// editor count from the crop box's lower-left corner with y upwards; text boxes and images hang
// down from their y, while a signature stands on it. The engine reports rectangles in the page's
// own coordinates, so fromCrop shifts them before they are compared. The tight default tolerance
// here suits computed values, and pixel comparisons pass 1.5 or 2 points instead.
void expectRect(const pdf::PdfRect& actual, const pdf::PdfRect& expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.left, expected.left, tolerance);
    EXPECT_NEAR(actual.bottom, expected.bottom, tolerance);
    EXPECT_NEAR(actual.right, expected.right, tolerance);
    EXPECT_NEAR(actual.top, expected.top, tolerance);
}

TEST(OverlayGeometryTest, TextBoxesFollowTheTextAndStaySixPointsInsideThePage)
{
    const QString fifty(50, QLatin1Char('a'));
    // The expected sizes follow one pattern. The width is 0.52 of the page's, at least 80, but no
    // more than the page less 12: 612 gives 318.24, 120 gives 80, 50 gives 38. The height is (rows
    // + 1) x size x 1.45, at least 32 and again no more than the page less 12, which is why the
    // 40-point page gives 28.
    const struct {
        const char* label;
        QString text;
        double size;
        double pageWidth;
        double pageHeight;
        double width;
        double height;
    } cases[] = {
        // 318.24 wide: 46 characters a row, so fifty take two rows: 12 x 3 x 1.45.
        {"a line that wraps once", fifty, 12, 612, 792, 318.24, 52.2},
        {"one short line at the smallest size", QStringLiteral("hola"), 6, 612, 792, 318.24, 32},
        // An empty line takes a row; the blank lines around the text are trimmed away.
        {"lines and an empty one", QStringLiteral("\n\nuno\n\ndos\n  "), 10, 612, 792, 318.24, 10 * 4 * 1.45},
        {"a narrow page: at least 80 wide", QStringLiteral("x"), 12, 120, 200, 80, 12 * 2 * 1.45},
        {"a tiny page: 6 points of margin", QStringLiteral("x"), 72, 50, 40, 38, 28},
        // At size 72 a row holds max(floor(312.24 / 40.32), 8) = 8 characters.
        {"rows of at least eight characters", QString(17, QLatin1Char('m')), 72, 612, 792, 318.24, 72 * 4 * 1.45},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        // The text goes in untrimmed, because the size has to come out right for what the user
        // typed, blank lines included.
        const PdfOverlayBoxSize size = overlay_geometry::textBoxSize(row.text, row.size, row.pageWidth, row.pageHeight);
        EXPECT_NEAR(size.width, row.width, 1e-9);
        EXPECT_NEAR(size.height, row.height, 1e-9);
    }

    // This is the size of the fifty-character case above, so the placements below can be worked
    // out by hand: the tap is the box's top-left corner, then the box is moved to keep 6 points
    // from each edge. Tapped at x 612, its right side goes to 606 and its left to 606 - 318.24 =
    // 287.76.
    const PdfOverlayBoxSize box{318.24, 52.2};
    const struct {
        const char* label;
        double x;
        double y;
        pdf::PdfRect expected;
    } placements[] = {
        {"where tapped", 100, 500, {100, 447.8, 418.24, 500}},
        {"at the right edge", 612, 500, {287.76, 447.8, 606, 500}},
        {"at the bottom edge", 100, 0, {100, 6, 418.24, 58.2}},
        {"beyond the top-left corner", -40, 900, {6, 733.8, 324.24, 786}},
    };
    for (const auto& row : placements) {
        SCOPED_TRACE(row.label);
        expectRect(overlay_geometry::placedTextBox(box, 612, 792, row.x, row.y), row.expected);
    }
}

TEST(OverlayGeometryTest, SignatureSizesAndImageFitting)
{
    // Thirty characters at 0.55 of the size each must fit in 200 - 12 points, hence 188 / 16.5,
    // about 11.4.
    EXPECT_NEAR(overlay_geometry::typedSignatureFontSize(QString(30, QLatin1Char('s')), 200, 40), 188 / 16.5, 1e-9);
    // Once trimmed, a single letter would be allowed a size of 341 by the width, so the height
    // decides: 0.64 x 40 = 25.6.
    EXPECT_NEAR(overlay_geometry::typedSignatureFontSize(QStringLiteral("  J  "), 200, 40), 25.6, 1e-9);
    // Sixty characters in 100 points would come out at 88 / 33, about 2.7; the size stops at 8
    // even though the text is then wider than its box.
    EXPECT_EQ(overlay_geometry::typedSignatureFontSize(QString(60, QLatin1Char('s')), 100, 20), 8);

    // The image keeps its proportions inside the box asked for, which is itself limited to the
    // page. For 1000 x 100 pixels in 5000 x 5000 the page's 612 decides: scale 0.612, so 612 x
    // 61.2, and with the top at 100 the bottom is 38.8. Unlike text boxes, images may touch the
    // page's edges, as 512 to 612 shows.
    const struct {
        const char* label;
        double pixelWidth, pixelHeight, width, height, x, y;
        pdf::PdfRect expected;
    } cases[] = {
        {"enlarged to fill the box", 100, 50, 300, 300, 50, 400, {50, 250, 350, 400}},
        {"above the page: its top on the page's top", 100, 50, 300, 300, 50, 2000, {50, 642, 350, 792}},
        {"larger than the page: the page's width", 1000, 100, 5000, 5000, -30, 100, {0, 38.8, 612, 100}},
        {"past the right edge: moved in", 10, 10, 100, 100, 600, 300, {512, 200, 612, 300}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        expectRect(overlay_geometry::fittedImage(row.pixelWidth, row.pixelHeight, 612, 792, row.width, row.height, row.x, row.y),
                   row.expected);
    }
    // A page turned by a quarter shows the stamp upright: the wide image stands tall in the unrotated frame.
    for (const int rotation : {90, 270, -90}) {
        SCOPED_TRACE(rotation);
        // With its sides swapped the 100 x 50 image is fitted as 50 x 100: scale 3 gives 150 x
        // 300, hanging from y 400 down to 100. The list has -90 beside 270 because both name the
        // same turn and must give the same rectangle.
        expectRect(overlay_geometry::fittedImage(100, 50, 612, 792, 300, 300, 50, 400, rotation), {50, 100, 200, 400});
    }
    // Half a turn leaves width and height as they are, so the result is that of the unrotated
    // page.
    expectRect(overlay_geometry::fittedImage(100, 50, 612, 792, 300, 300, 50, 400, 180), {50, 250, 350, 400});
}

// Page 1 of the source: a 612 x 792 media box with the crop box 20 30 600 780 (580 x 750).
constexpr double cropLeft = 20;
// The two offsets are neither zero nor equal, so a shift that is left out or applied to the wrong
// axis moves a rectangle by at least 10 points, well beyond the tolerances used.
constexpr double cropBottom = 30;
constexpr double cropWidth = 580;
constexpr double cropHeight = 750;

// Gives each test its own folder with the source PDF in it, and the helpers that read an output
// back as an annotation or as pixels.
class PdfOverlayEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test's body from running, so a machine without the tools
        // reports skipped tests rather than failed ones.
        if (const QString missing = testing::missingTool({QStringLiteral("qpdf"), QStringLiteral("pdftoppm")}); !missing.isEmpty()) {
            GTEST_SKIP() << missing.toStdString();
        }
        writeFile(source_, sourceBytes_);
    }

    QString out(const QString& name = QStringLiteral("out.pdf")) const { return dir_.file(name); }

    // The one annotation of page 1 as the engine reads it back; its document lives until the next call.
    std::shared_ptr<const pdf::PdfAnnotation> onlyAnnotation(const QString& path)
    {
        const QByteArray bytes = readFile(path);
        // The document is kept in a member because callers go on using annotation->document() to
        // resolve objects after this returns. Opening another output replaces it, so finish with
        // one annotation before asking for the next.
        opened_ = pdf::PdfDocument::open(pdf::Bytes(bytes.begin(), bytes.end()));
        const auto annotations = opened_->page(0)->annotations();
        // A wrong count fails the test but does not stop it. With no annotation the result is
        // null, so callers assert on it before they use it.
        EXPECT_EQ(annotations->size(), 1U);
        return annotations->empty() ? nullptr : annotations->front();
    }

    // The bounds, in points from the crop box's lower-left corner, of the pixels of page 1 that
    // the test takes; none when there are none.
    static std::optional<pdf::PdfRect> pixelBounds(const QString& path, const std::function<bool(QColor)>& take)
    {
        const QImage page = testing::renderedPage(path, 1);
        // The page is rendered at one pixel per point and cut to the crop box, so pixel counts can
        // be read as points without scaling.
        EXPECT_EQ(page.size(), QSize(580, 750));
        std::optional<pdf::PdfRect> bounds;
        for (int row = 0; row < page.height(); ++row) {
            for (int column = 0; column < page.width(); ++column) {
                if (!take(page.pixelColor(column, row))) {
                    continue;
                }
                // Image rows count down from the top while points count up from the bottom. A
                // pixel is taken as a square of one point: column 0 of row 0 becomes left 0,
                // bottom 749, right 1, top 750.
                const pdf::PdfRect pixel{double(column), double(page.height() - row - 1), double(column + 1), double(page.height() - row)};
                if (!bounds) {
                    bounds = pixel;
                } else {
                    // Widens the bounds to take in this pixel. Stray pixels are not filtered out,
                    // so a single one far away shows up in the result.
                    bounds = pdf::PdfRect{std::min(bounds->left, pixel.left), std::min(bounds->bottom, pixel.bottom),
                                          std::max(bounds->right, pixel.right), std::max(bounds->top, pixel.top)};
                }
            }
        }
        return bounds;
    }

    // The slack allows for edges that fall inside a pixel when the page is drawn at one pixel per
    // point.
    static bool inside(const pdf::PdfRect& inner, const pdf::PdfRect& outer, double slack = 1.5)
    {
        return inner.left >= outer.left - slack && inner.bottom >= outer.bottom - slack && inner.right <= outer.right + slack &&
               inner.top <= outer.top + slack;
    }

    // Takes a rectangle from page coordinates to those of the crop box: a left edge at 170 on the
    // page is 150 here.
    static pdf::PdfRect fromCrop(const pdf::PdfRect& rect)
    {
        return {rect.left - cropLeft, rect.bottom - cropBottom, rect.right - cropLeft, rect.top - cropBottom};
    }

    static QByteArray imageFile(const QImage& image, const char* format)
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // Quality 95 keeps JPEG colours close enough to pure red and blue for the thresholds the
        // tests use; PNG is lossless whatever the number.
        EXPECT_TRUE(image.save(&buffer, format, 95));
        return bytes;
    }

    // Members are initialised in the order they are declared, so the folder has to stay ahead of
    // source_, whose path is built from it.
    TempFolder dir_;
    std::shared_ptr<pdf::PdfDocument> opened_;
    const QString source_ = dir_.file(QStringLiteral("source.pdf"));
    // Only the first page has a crop box. The second is there for positions that need no shift and
    // for the page index limit.
    const QByteArray sourceBytes_ =
        testing::pagesPdf({"/MediaBox [0 0 612 792] /CropBox [20 30 600 780]", "/MediaBox [0 0 612 792]"});
};

// The overlay's dark blue, also where it is blended into white at glyph edges.
bool overlayBlue(QColor colour) { return colour.blue() - colour.red() > 25 && colour.blue() < 235; }

TEST_F(PdfOverlayEditorTest, TextBoxesAreDrawnInsideTheBoxTheReaderShowed)
{
    // The spaces around the text should be gone from /Contents while the inner line break stays,
    // and the accented letter shows that text beyond ASCII survives. With all three flags set, the
    // checks below look for the bold font, the underline entry and the frame.
    PdfOverlayText framed{QStringLiteral("  Pagado el 3 de mayo\nsegunda línea  "), PdfOverlayFont::courier, 14, true, true, true};
    // Tapped near the right edge: the box moves in to end 6 points inside the page.
    const double x = 560;
    const double y = 400;
    EXPECT_EQ(run(PdfOverlayEditor().addText(framed, source_, out(), 0, cropWidth, cropHeight, x, y)), out());
    EXPECT_TRUE(testing::qpdfChecks(out()));
    // The output starts with the source's exact bytes: the overlay is appended after them and the
    // original is not rewritten.
    EXPECT_TRUE(readFile(out()).startsWith(sourceBytes_));

    // The size may come from the function under test because its numbers were checked against
    // fixed values in the geometry tests. What is at stake here is that the editor uses the same
    // box as the reader.
    const PdfOverlayBoxSize size = overlay_geometry::textBoxSize(framed.text, 14, cropWidth, cropHeight);
    // On the 580-point crop box the width is 301.6, so a tap at 560 cannot be the left edge: the
    // box ends at 574 and starts at 272.4. Its top stays at 400.
    const pdf::PdfRect expected{cropWidth - 6 - size.width, y - size.height, cropWidth - 6, y};
    const auto annotation = onlyAnnotation(out());
    ASSERT_TRUE(annotation);
    EXPECT_EQ(annotation->subtype(), "FreeText");
    expectRect(fromCrop(annotation->rect()), expected);
    const auto& dictionary = *annotation->dictionary();
    const auto qpdf = testing::qpdfAnnotations(out());
    // One entry per page of the source, the second of them left without an annotation. These are
    // assertions because the lines after them index into the lists.
    ASSERT_EQ(qpdf.size(), 2);
    ASSERT_EQ(qpdf[0].size(), 1);
    // In its JSON, qpdf puts u: before a text string, so the prefix is not part of what the editor
    // wrote.
    EXPECT_EQ(qpdf[0][0].value(QStringLiteral("/Contents")).toString(), QStringLiteral("u:Pagado el 3 de mayo\nsegunda línea"));
    EXPECT_EQ(qpdf[0][0].value(QStringLiteral("/TextUnderline")).toBool(), true);
    // Resources may be stored directly or as a reference to another object; resolving covers both
    // before the font name is searched for.
    const auto resources = annotation->document().cos().resolve(annotation->normalAppearance()->dictionary()->get("Resources"));
    EXPECT_NE(resources->toString().find("/Courier-Bold"), std::string::npos) << resources->toString();
    EXPECT_TRUE(dictionary.containsKey("BS"));

    // The frame traces the box itself.
    const auto drawn = pixelBounds(out(), overlayBlue);
    ASSERT_TRUE(drawn);
    expectRect(*drawn, expected, 1.5);

    // Without a frame there is no border style, and the text stays inside the box.
    PdfOverlayText plain{QStringLiteral("Hola"), PdfOverlayFont::helvetica, 20, false, false, false};
    (void)run(PdfOverlayEditor().addText(plain, source_, out(QStringLiteral("plain.pdf")), 0, cropWidth, cropHeight, 100, 700));
    const auto plainAnnotation = onlyAnnotation(out(QStringLiteral("plain.pdf")));
    ASSERT_TRUE(plainAnnotation);
    EXPECT_FALSE(plainAnnotation->dictionary()->containsKey("BS"));
    const pdf::PdfRect plainBox = fromCrop(plainAnnotation->rect());
    const auto text = pixelBounds(out(QStringLiteral("plain.pdf")), overlayBlue);
    ASSERT_TRUE(text);
    EXPECT_TRUE(inside(*text, plainBox)) << text->toString() << " outside " << plainBox.toString();
    // Size 20 capitals stand about 14 points tall. Without a lower limit, a speck of blue inside
    // the box would pass the check before this one.
    EXPECT_GT(text->height(), 10);
}

TEST_F(PdfOverlayEditorTest, TypedSignaturesFillTheirBoxInTimesItalicAndAreNotClamped)
{
    // The signature call takes left, bottom, width and height, so this box is handed over as 150,
    // 200, 200, 40 and has to come back unchanged.
    const pdf::PdfRect box{150, 200, 350, 240};
    EXPECT_EQ(run(PdfOverlayEditor().addTypedSignature(source_, out(), 0, QStringLiteral(" Ana María Pérez "), box.left, box.bottom,
                                                       box.width(), box.height())),
              out());
    EXPECT_TRUE(testing::qpdfChecks(out()));
    const auto annotation = onlyAnnotation(out());
    ASSERT_TRUE(annotation);
    expectRect(fromCrop(annotation->rect()), box);
    // The font is looked up in the appearance the file carries, which is what a viewer draws from.
    const auto resources = annotation->document().cos().resolve(annotation->normalAppearance()->dictionary()->get("Resources"));
    EXPECT_NE(resources->toString().find("/Times-Italic"), std::string::npos) << resources->toString();
    const auto drawn = pixelBounds(out(), overlayBlue);
    ASSERT_TRUE(drawn);
    EXPECT_TRUE(inside(*drawn, box)) << drawn->toString();
    // 15 code points: (200 - 12) / (15 x 0.55) is the size; the glyphs span most of that height.
    EXPECT_GT(drawn->height(), 188 / 8.25 * 0.6);

    // Partly beyond the page's corner: written where it was put.
    (void)run(PdfOverlayEditor().addTypedSignature(source_, out(QStringLiteral("corner.pdf")), 1, QStringLiteral("Ana"), 550, -10, 100, 40));
    const QByteArray bytes = readFile(out(QStringLiteral("corner.pdf")));
    const auto document = pdf::PdfDocument::open(pdf::Bytes(bytes.begin(), bytes.end()));
    // onlyAnnotation reads the first page, so the second one is opened by hand here.
    ASSERT_EQ(document->page(1)->annotations()->size(), 1U);
    // This page has no crop box, so nothing is shifted. The rectangle keeps its -10 and runs to
    // 650 on a 612-point page, where a text box or an image would have been moved in.
    expectRect(document->page(1)->annotations()->front()->rect(), {550, -10, 650, 30});
}

TEST_F(PdfOverlayEditorTest, ImagesAreFittedAndAPhonePhotoIsStampedUpright)
{
    QImage red(100, 50, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString png = dir_.file(QStringLiteral("red.png"));
    writeFile(png, imageFile(red, "png"));

    // Asked at 300 x 300 with its top above the page: 300 x 150, its top on the page's top.
    EXPECT_EQ(run(PdfOverlayEditor().addImage(png, source_, out(), 0, cropWidth, cropHeight, 300, 300, 40, 900)), out());
    EXPECT_TRUE(testing::qpdfChecks(out()));
    // The crop box is 750 high, so the top asked for at 900 comes down to 750 and the bottom to
    // 600.
    const pdf::PdfRect expected{40, cropHeight - 150, 340, cropHeight};
    const auto annotation = onlyAnnotation(out());
    ASSERT_TRUE(annotation);
    EXPECT_EQ(annotation->subtype(), "Stamp");
    expectRect(fromCrop(annotation->rect()), expected);
    // The limits leave room for the renderer's blending and for JPEG rounding, and still keep red
    // apart from white, whose green and blue are high.
    const auto redPixels = [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; };
    const auto drawn = pixelBounds(out(), redPixels);
    ASSERT_TRUE(drawn);
    expectRect(*drawn, expected, 1.5);

    // Stored 80 x 40, red on the left and blue on the right, with EXIF orientation 6: shown turned
    // a quarter clockwise, 40 x 80 with red on top.
    QImage stored(80, 40, QImage::Format_RGB32);
    QPainter painter(&stored);
    painter.fillRect(0, 0, 40, 40, Qt::red);
    painter.fillRect(40, 0, 40, 40, Qt::blue);
    // The painter has to finish with the image before the image is encoded.
    painter.end();
    // The length is given because the data contains zero bytes, where a plain C string would end.
    const QByteArray exif = QByteArray("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32);
    QByteArray jpeg = imageFile(stored, "jpeg");
    // The block goes right after the two bytes that open a JPEG file, as a segment with its own
    // marker. A segment's length counts its own two bytes but not the marker, hence 32 + 2, and
    // being under 256 it needs a zero as its high byte.
    jpeg.insert(2, QByteArray("\xff\xe1", 2) + char(0) + char(exif.size() + 2) + exif);
    const QString photo = dir_.file(QStringLiteral("photo.jpg"));
    writeFile(photo, jpeg);

    (void)run(PdfOverlayEditor().addImage(photo, source_, out(QStringLiteral("photo.pdf")), 0, cropWidth, cropHeight, 100, 100, 200, 500));
    // Turned upright, the photo is 40 x 80 and fits 100 x 100 at scale 1.25, so 50 x 100. Had the
    // orientation been ignored, it would have been 100 x 50, reaching from 200 to 300.
    const pdf::PdfRect upright{200, 400, 250, 500};
    const auto photoAnnotation = onlyAnnotation(out(QStringLiteral("photo.pdf")));
    ASSERT_TRUE(photoAnnotation);
    expectRect(fromCrop(photoAnnotation->rect()), upright);
    const auto redPart = pixelBounds(out(QStringLiteral("photo.pdf")), redPixels);
    const auto bluePart = pixelBounds(out(QStringLiteral("photo.pdf")), [](QColor c) { return c.blue() > 200 && c.red() < 60; });
    // Both colours must be found before either set of bounds is dereferenced.
    ASSERT_TRUE(redPart && bluePart);
    // Red above blue tells a quarter turn clockwise from one the other way, which would give the
    // same rectangle with the halves exchanged. The tolerance is wider because JPEG smears the
    // border between the colours.
    expectRect(*redPart, {200, 450, 250, 500}, 2);
    expectRect(*bluePart, {200, 400, 250, 450}, 2);
}

TEST_F(PdfOverlayEditorTest, AWideImageStaysWideOnAPageTurnedByAQuarter)
{
    const QString turned = dir_.file(QStringLiteral("turned.pdf"));
    // There is no crop box here, so the annotation's rectangle is compared without fromCrop.
    writeFile(turned, testing::pagesPdf({"/MediaBox [0 0 612 792] /Rotate 90"}));
    QImage red(100, 50, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString png = dir_.file(QStringLiteral("wide.png"));
    writeFile(png, imageFile(red, "png"));

    (void)run(PdfOverlayEditor().addImage(png, turned, out(), 0, 612, 792, 300, 300, 50, 400));
    const auto annotation = onlyAnnotation(out());
    ASSERT_TRUE(annotation);
    // In the unrotated page the stamp is 150 wide and 300 tall; the turn the viewer applies makes
    // it wide again.
    expectRect(annotation->rect(), {50, 100, 200, 400});
    // On screen the page is 792 x 612 and the picture twice as wide as it is tall, not squeezed.
    const QImage page = testing::renderedPage(out(), 1);
    // The renderer applies /Rotate, which swaps the page's sides. pixelBounds expects the other
    // page's size, so the red pixels are gathered here by hand.
    ASSERT_EQ(page.size(), QSize(792, 612));
    QRect shown;
    for (int row = 0; row < page.height(); ++row) {
        for (int column = 0; column < page.width(); ++column) {
            const QColor c = page.pixelColor(column, row);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60) {
                // The rectangle starts out null, and uniting a null rectangle with a pixel gives
                // just that pixel, so no first-time case is needed.
                shown |= QRect(column, row, 1, 1);
            }
        }
    }
    EXPECT_NEAR(shown.width(), 300, 2);
    EXPECT_NEAR(shown.height(), 150, 2);
}

TEST_F(PdfOverlayEditorTest, ArgumentsAreRefusedBeforeAnyFileIsTouched)
{
    // Neither the source nor the image exists: an argument error proves nothing was read.
    const QString missing = dir_.file(QStringLiteral("missing"));
    const PdfOverlayEditor editor;
    const auto text = [](const QString& value, double size) { return PdfOverlayText{value, PdfOverlayFont::helvetica, size, false, false, false}; };
    // Comparisons with NaN are false, so a check that asks whether the size is below 6 or above 72
    // would let it through. The position is tried with it as well.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QString noText = QStringLiteral("Escribí el texto que querés agregar.");
    const QString badSize = QStringLiteral("El tamaño de letra debe estar entre 6 y 72.");
    const QString badSignature = QStringLiteral("La firma escrita o su posición no son válidas.");
    const QString badImage = QStringLiteral("El tamaño de la imagen debe ser mayor que cero.");
    const struct {
        const char* label;
        // A row holds a function and not a started task, so each operation begins inside the loop,
        // under its own label.
        std::function<QCoro::Task<QString>()> call;
        QString message;
    } cases[] = {
        {"blank text", [&] { return editor.addText(text(QStringLiteral(" \n\t"), 12), missing, out(), 0, 612, 792, 10, 10); }, noText},
        {"size 5", [&] { return editor.addText(text(QStringLiteral("a"), 5), missing, out(), 0, 612, 792, 10, 10); }, badSize},
        {"size 73", [&] { return editor.addText(text(QStringLiteral("a"), 73), missing, out(), 0, 612, 792, 10, 10); }, badSize},
        {"size NaN", [&] { return editor.addText(text(QStringLiteral("a"), nan), missing, out(), 0, 612, 792, 10, 10); }, badSize},
        {"text at no position", [&] { return editor.addText(text(QStringLiteral("a"), 12), missing, out(), 0, 612, 792, nan, 10); },
         QStringLiteral("La posición del texto no es válida.")},
        {"blank signature", [&] { return editor.addTypedSignature(missing, out(), 0, QStringLiteral("  "), 0, 0, 100, 40); }, badSignature},
        {"zero-width signature", [&] { return editor.addTypedSignature(missing, out(), 0, QStringLiteral("Ana"), 0, 0, 0, 40); }, badSignature},
        {"signature at no position", [&] { return editor.addTypedSignature(missing, out(), 0, QStringLiteral("Ana"), nan, 0, 100, 40); },
         badSignature},
        {"negative image height", [&] { return editor.addImage(missing, missing, out(), 0, 612, 792, 100, -1, 0, 0); }, badImage},
        {"infinite image width", [&] { return editor.addImage(missing, missing, out(), 0, 612, 792, INFINITY, 10, 0, 0); }, badImage},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const ArgumentError error = testing::failureOfTask<ArgumentError>(row.call());
        // These messages are shown to the user as they stand, so the error carries no argument
        // name.
        EXPECT_TRUE(error.name().isEmpty());
        EXPECT_EQ(error.message(), row.message);
    }
    // Hidden entries are listed too, so a leftover of any name would appear. The one file expected
    // is the source written by SetUp.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("source.pdf")});
}

TEST_F(PdfOverlayEditorTest, OutputsAreNewFilesAndNoFailureLeavesOneBehind)
{
    const PdfOverlayEditor editor;
    const QString signedPdf = dir_.file(QStringLiteral("signed.pdf"));
    writeFile(signedPdf, testing::signedPdf());
    const QString notAnImage = dir_.file(QStringLiteral("picture.gif"));
    // The file exists and can be read, so what fails is taking it for an image, unlike the missing
    // image further down.
    writeFile(notAnImage, "GIF89a not really");
    const QString taken = out(QStringLiteral("taken.pdf"));
    writeFile(taken, "mine");

    // Taken before the call: refused before the source is even looked at.
    const FileSystemException before =
        testing::failureOfTask<FileSystemException>(editor.addTypedSignature(dir_.file(QStringLiteral("missing.pdf")), taken, 0, QStringLiteral("Ana"), 0, 0, 100, 40));
    EXPECT_EQ(before.message(), QStringLiteral("El destino ya existe"));
    // The error carries the output's path and not that of the missing source, which also tells
    // which check came first.
    EXPECT_EQ(before.path(), taken);
    EXPECT_EQ(readFile(taken), "mine");

    // Taken while the output was being written: the other file stays as it is.
    const QString raced = out(QStringLiteral("raced.pdf"));
    // The callback given to the constructor is handed the output's path while the operation runs.
    // Creating the rival file there makes the race come out the same way on each run.
    const PdfOverlayEditor racing([](const QString& outputPath) { writeFile(outputPath, "theirs"); });
    EXPECT_EQ(testing::failureOfTask<FileSystemException>(racing.addTypedSignature(source_, raced, 0, QStringLiteral("Ana"), 0, 0, 100, 40))
                  .message(),
              QStringLiteral("El destino ya existe"));
    EXPECT_EQ(readFile(raced), "theirs");

    EXPECT_EQ(testing::failureOfTask<UnsupportedError>(editor.addTypedSignature(signedPdf, out(), 0, QStringLiteral("Ana"), 0, 0, 100, 40)).message(),
              QStringLiteral("Este PDF tiene una firma digital. Editarlo podría invalidarla."));
    // The source has two pages, so index 2 is the first one past the end.
    const pdf::RangeError range = testing::failureOfTask<pdf::RangeError>(editor.addTypedSignature(source_, out(), 2, QStringLiteral("Ana"), 0, 0, 100, 40));
    EXPECT_EQ(range.name(), "pageIndex");
    EXPECT_EQ(range.invalidValue(), 2);
    // A picture that cannot be decoded and one that cannot be found fail with different types, so
    // a caller can tell them apart.
    EXPECT_THROW((void)run(editor.addImage(notAnImage, source_, out(), 0, 612, 792, 100, 100, 0, 0)), pdf::PdfError);
    EXPECT_THROW((void)run(editor.addImage(dir_.file(QStringLiteral("no.png")), source_, out(), 0, 612, 792, 100, 100, 0, 0)), FileSystemException);
    EXPECT_THROW((void)run(editor.addTypedSignature(dir_.file(QStringLiteral("missing.pdf")), out(), 0, QStringLiteral("Ana"), 0, 0, 100, 40)),
                 FileSystemException);

    // The failures that got as far as the source or the image were all aimed at this one default
    // path, so a single look covers them. The taken and raced outputs were checked on their own
    // because they hold someone else's content.
    EXPECT_FALSE(QFileInfo::exists(out()));
    EXPECT_TRUE(testing::partialFilesIn(dir_.path()).isEmpty());
    EXPECT_EQ(readFile(source_), sourceBytes_);
}

} // namespace
} // namespace app
