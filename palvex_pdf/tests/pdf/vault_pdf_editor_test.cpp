// Guards the vault editor's edits in memory: each looks as its file twin makes it (the same text
// for poppler, the same pixels), the caller's bytes are never changed, every edit is the input
// followed by one update that qpdf accepts (compression a complete rewrite), arguments
// are refused before the document is even read, signed documents are refused by every edit but
// still read, the geometry of boxes, signatures and stamps, and compression running in a worker
// on its own copy of the bytes.
#include "support/test_support.h"

#include "pdf/text_fixtures.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/pdf/pdf_overlay_editor.h"
#include "palvex_pdf/pdf/pdf_text_editor.h"
#include "palvex_pdf/pdf/pdf_utility_operations.h"
#include "palvex_pdf/pdf/vault_pdf_editor.h"

#include <pdf_cos/cos_exceptions.h>
#include <pdf_cos/cos_object.h>
#include <pdf_document/pdf_annotation.h>
#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_page.h>

#include <QBuffer>
#include <QImage>

#include <functional>
#include <limits>

namespace app {
namespace {

// A page whose crop box starts at (20, 30), so every edit must shift its points.
const QByteArray pageContent = "BT /F1 24 Tf 72 700 Td (Hola mundo) Tj ET";
// Leaves a visible page of 580 × 750 (600 − 20 by 780 − 30), the size the edits below are given,
// inside a media box of 612 × 792. An edit that forgot the crop offset would land 20 points left
// and 30 points low.
const QByteArray pageExtra = "/CropBox [20 30 600 780]";

// Has no annotations of its own, so whatever annotationsOf finds after an edit was put there by
// that edit.
QByteArray fixture() { return testing::textPagePdf(pageContent, pageExtra); }

QByteArray asBytes(const SecureBytes& bytes) { return bytes.view().toByteArray(); }

std::shared_ptr<pdf::PdfDocument> opened(const QByteArray& bytes) { return pdf::PdfDocument::open(pdf::Bytes(bytes.begin(), bytes.end())); }

// The page's annotations, last first.
std::vector<std::shared_ptr<const pdf::PdfAnnotation>> annotationsOf(const QByteArray& bytes)
{
    const auto list = opened(bytes)->page(0)->annotations();
    return {list->rbegin(), list->rend()};
}

// One solid dark colour, so a stamp made from it stands out against the white page in the pixel
// comparisons. The size matters only for its proportions: 40 × 20 gives an image twice as wide as
// it is high.
QByteArray pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkRed);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Compares with a small tolerance because the expected edges are sums of decimals such as 301.6,
// which doubles do not hold exactly. Each edge is checked apart, so a failure tells which one
// moved.
void expectRect(const pdf::PdfRect& actual, const pdf::PdfRect& expected)
{
    EXPECT_NEAR(actual.left, expected.left, 1e-6);
    EXPECT_NEAR(actual.bottom, expected.bottom, 1e-6);
    EXPECT_NEAR(actual.right, expected.right, 1e-6);
    EXPECT_NEAR(actual.top, expected.top, 1e-6);
}

class VaultPdfEditorTest : public ::testing::Test {
protected:
    // Skipping here keeps the test body from running at all, so a machine without the tools
    // reports skipped tests instead of failed ones.
    void SetUp() override
    {
        if (const QString missing = testing::missingTextOracles(); !missing.isEmpty()) {
            GTEST_SKIP() << missing.toStdString() << " missing (scripts/install-deps installs them)";
        }
    }

    const VaultPdfEditor editor_ {};
};

TEST_F(VaultPdfEditorTest, EveryEditAppendsOneUpdateToTheUntouchedInput)
{
    const QByteArray input = fixture();
    const QByteArray before = input;
    const QByteArray png = pngOf(40, 20);
    // Each edit is kept as a lambda and run inside the loop, so that a failure or exception falls
    // under the trace of its own row. Drawn strokes and images add no text, which is why those
    // rows expect the page's own words alone.
    const struct {
        const char* label;
        std::function<SecureBytes()> edit;
        QString pageText;
    } cases[] = {
        {"text box", [&] { return editor_.addText(input, {QStringLiteral("  Nota al pie  ")}, 0, 580, 750, 100, 300); },
         QStringLiteral("Hola mundo Nota al pie")},
        {"watermark", [&] { return editor_.watermark(input, QStringLiteral("  BORRADOR ")); }, QStringLiteral("Hola mundo BORRADOR")},
        {"rotation", [&] { return editor_.rotate(input, 270, 0); }, QStringLiteral("Hola mundo")},
        {"typed signature", [&] { return editor_.addVisualSignature(input, 0, {}, QStringLiteral(" Ana "), 300, 100, 200, 40); },
         QStringLiteral("Hola mundo Ana")},
        {"drawn signature", [&] { return editor_.addVisualSignature(input, 0, {{{10, 10}, {60, 30}}}, QString(), 0, 0, 100, 50); },
         QStringLiteral("Hola mundo")},
        {"image stamp",
         [&] { return editor_.addImageStamp(input, png, 0, 100, 400, 80, 80); },
         QStringLiteral("Hola mundo")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const QByteArray output = asBytes(row.edit());
        EXPECT_EQ(input, before);
        // The input as an exact prefix shows that the edit was appended and that none of the old
        // bytes were rewritten. The size check after it is needed too, as an output equal to the
        // input would also pass the prefix check.
        EXPECT_TRUE(output.startsWith(input));
        EXPECT_GT(output.size(), input.size());
        EXPECT_TRUE(testing::qpdfAccepts(output));
        EXPECT_EQ(testing::pdfPageText(output), row.pageText);
    }
    // Characters, not UTF-16 units, are counted: 40 outside the first plane are 80 units.
    EXPECT_TRUE(asBytes(editor_.watermark(input, QStringLiteral("\U0001F600").repeated(40))).startsWith(input));
    // Turns add up and wrap at 360: 270 + 180 = 450, which is stored as 90. An edit that set the
    // angle instead of adding to it would give 180. The second turn also takes the first one's
    // output as its input, so updates can be stacked.
    EXPECT_EQ(opened(asBytes(editor_.rotate(asBytes(editor_.rotate(input, 270, 0)), 180, 0)))->page(0)->rotation(), 90);
    EXPECT_EQ(editor_.pageCount(input), 1);
}

TEST_F(VaultPdfEditorTest, EachEditLooksAsItsFileTwinMakesIt)
{
    // The same source through the file service and through the vault editor: poppler reads the
    // same text and draws the same pixels.
    const testing::TempFolder dir;
    const QByteArray input = fixture();
    const QString source = dir.file(QStringLiteral("source.pdf"));
    testing::writeFile(source, input);
    const QString imagePath = dir.file(QStringLiteral("stamp.png"));
    testing::writeFile(imagePath, pngOf(40, 20));
    int made = 0;
    // Gives each call a new output name (twin1.pdf, twin2.pdf and so on), runs the file service's
    // task to its end and reads the result back, so both sides of a row can be compared as bytes
    // in memory.
    const auto fileTwin = [&](const std::function<QCoro::Task<QString>(const QString&)>& call) {
        const QString output = dir.file(QStringLiteral("twin%1.pdf").arg(++made));
        (void)testing::run(call(output));
        return testing::readFile(output);
    };
    // Two lines, an accented letter, another font and size and all three switches on, so that a
    // difference in wrapping, encoding or styling between the two editors would show in the text
    // or the pixels.
    const PdfOverlayText note {QStringLiteral("Nota al pie\nsegunda línea"), PdfOverlayFont::times, 14, true, true, true};
    // The two sides take their arguments in different orders. For the image, the file service
    // wants the page size, then width and height, then the position (580, 750, 120, 90, 100, 400),
    // while the vault editor wants the position first and no page size (100, 400, 120, 90). Both
    // must describe the same box or the pixels will differ.
    const struct {
        const char* label;
        std::function<QByteArray()> file;
        std::function<QByteArray()> vault;
    } cases[] = {
        {"text replacement",
         [&] { return fileTwin([&](const QString& out) { return PdfTextEditor().replaceTextElement(source, out, 0, 0, QStringLiteral("Hola mundo"), QStringLiteral("Chau mundo")); }); },
         [&] { return asBytes(testing::run(editor_.replaceTextElement(input, 0, 0, QStringLiteral("Hola mundo"), QStringLiteral("Chau mundo")))); }},
        {"text box",
         [&] { return fileTwin([&](const QString& out) { return PdfOverlayEditor().addText(note, source, out, 0, 580, 750, 100, 300); }); },
         [&] { return asBytes(editor_.addText(input, note, 0, 580, 750, 100, 300)); }},
        {"typed signature",
         [&] { return fileTwin([&](const QString& out) { return PdfOverlayEditor().addTypedSignature(source, out, 0, QStringLiteral("Ana"), 300, 100, 200, 40); }); },
         [&] { return asBytes(editor_.addVisualSignature(input, 0, {}, QStringLiteral("Ana"), 300, 100, 200, 40)); }},
        {"image stamp",
         [&] { return fileTwin([&](const QString& out) { return PdfOverlayEditor().addImage(imagePath, source, out, 0, 580, 750, 120, 90, 100, 400); }); },
         [&] { return asBytes(editor_.addImageStamp(input, pngOf(40, 20), 0, 100, 400, 120, 90)); }},
        {"watermark",
         [&] { return fileTwin([&](const QString& out) { return PdfUtilityOperations().watermark(source, out, QStringLiteral(" BORRADOR ")); }); },
         [&] { return asBytes(editor_.watermark(input, QStringLiteral(" BORRADOR "))); }},
        {"rotation",
         [&] { return fileTwin([&](const QString& out) { return PdfUtilityOperations().rotate(source, out, {0}, 90); }); },
         [&] { return asBytes(editor_.rotate(input, 90, 0)); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const QByteArray file = row.file();
        const QByteArray vault = row.vault();
        EXPECT_TRUE(vault.startsWith(input));
        EXPECT_EQ(testing::pdfPageText(vault), testing::pdfPageText(file));
        // Without this check a pair of edits that both did nothing would pass, since their renders
        // would be equal. The vault's result must first differ from the input and only then match
        // the file's.
        EXPECT_NE(testing::pdfPageRender(vault), testing::pdfPageRender(input));
        EXPECT_EQ(testing::pdfPageRender(vault), testing::pdfPageRender(file));
    }
    EXPECT_EQ(testing::readFile(source), input);
}

TEST_F(VaultPdfEditorTest, TextReplacementRunsInAWorkerOnItsOwnCopy)
{
    const QByteArray input = fixture();
    QByteArray draft = input;
    // The same text in another size is a change.
    QCoro::Task<SecureBytes> task = editor_.replaceTextElement(draft, 0, 0, QStringLiteral("Hola mundo"), QStringLiteral("Hola mundo"), std::nullopt, 12.0);
    // The task must still be pending when the call returns; a task already finished would mean
    // that the work had been done on the caller's thread.
    EXPECT_FALSE(task.isReady());
    // QByteArray shares its data until it is written to, so filling the draft detaches it and
    // leaves input intact for the comparisons below. A task that held only a reference to the
    // draft would now read zeros instead of a PDF.
    draft.fill('\0');
    const QByteArray output = asBytes(testing::run(std::move(task)));
    EXPECT_TRUE(output.startsWith(input));
    EXPECT_TRUE(testing::qpdfAccepts(output));
    EXPECT_EQ(testing::pdfPageText(output), QStringLiteral("Hola mundo"));
    // Extracted text says nothing about size, so the change from 24 to 12 points can only be seen
    // in the pixels.
    EXPECT_NE(testing::pdfPageRender(output), testing::pdfPageRender(input));

    // The caller passes the text it believes is there, and the editor compares it with the element
    // itself. "Hola" is merely the start of "Hola mundo", so a partial match has to be refused as
    // a stale selection, not replaced.
    try {
        (void)testing::run(editor_.replaceTextElement(input, 0, 0, QStringLiteral("Hola"), QStringLiteral("Chau")));
        ADD_FAILURE() << "replaced";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("El texto cambió. Volvé a seleccionarlo en la página."));
    }
}

TEST_F(VaultPdfEditorTest, CompressionRunsInAWorkerOnItsOwnCopy)
{
    // Bulky but compressible: the same line drawn many times in an unfiltered stream.
    const QByteArray input = testing::textPagePdf(QByteArray("BT /F1 12 Tf 72 700 Td (Hola mundo) Tj ET\n").repeated(400), pageExtra);
    QByteArray draft = input;
    QCoro::Task<SecureBytes> task = editor_.compress(draft);
    // Nothing was done on the caller's thread, and the draft may go at once.
    EXPECT_FALSE(task.isReady());
    draft.fill('\0');
    const QByteArray output = asBytes(testing::run(std::move(task)));
    EXPECT_LT(output.size(), input.size());
    // Everything before the first "xref" is the body with the objects. An output that began with
    // it would be an appended update, which cannot make a file smaller; compression has to write
    // the document anew.
    EXPECT_FALSE(output.startsWith(input.left(input.indexOf("xref"))));
    EXPECT_TRUE(testing::qpdfAccepts(output));
    EXPECT_EQ(testing::pdfPageText(output), testing::pdfPageText(input));
    // Its file twin, the reader's lossless compression, gives what looks the same.
    const testing::TempFolder dir;
    testing::writeFile(dir.file(QStringLiteral("source.pdf")), input);
    (void)testing::run(PdfUtilityOperations().compress(dir.file(QStringLiteral("source.pdf")), dir.file(QStringLiteral("twin.pdf")), false));
    const QByteArray twin = testing::readFile(dir.file(QStringLiteral("twin.pdf")));
    EXPECT_EQ(testing::pdfPageText(output), testing::pdfPageText(twin));
    // The bytes of the two results may differ, as only the look and the text are promised to be
    // the same.
    EXPECT_EQ(testing::pdfPageRender(output), testing::pdfPageRender(twin));

    // Nothing to gain: a copy of the input.
    const QByteArray small = asBytes(testing::run(editor_.compress(fixture())));
    // Equal size is allowed here, unlike above: when a rewrite gains nothing the input comes back,
    // so the result is never larger than what was given.
    EXPECT_LE(small.size(), fixture().size());
    EXPECT_TRUE(testing::qpdfAccepts(small));
}

TEST_F(VaultPdfEditorTest, ArgumentsAreRefusedBeforeTheDocumentIsRead)
{
    // Not a PDF at all: a check made after opening would fail with a parse error instead.
    const QByteArray junk = "not a pdf";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QString text = QStringLiteral("La posición del texto no es válida.");
    const QString signature = QStringLiteral("La posición de la firma no es válida.");
    const QString image = QStringLiteral("La imagen o su posición no son válidas.");
    const QString rotation = QStringLiteral("Elegí un giro de 90, 180 o 270 grados.");
    const QString watermark = QStringLiteral("La marca de agua debe tener entre 1 y 40 caracteres.");
    const QString fontSize = QStringLiteral("El tamaño de letra debe estar entre 6 y 72.");
    const QByteArray png = pngOf(4, 4);
    const PdfOverlayText note {QStringLiteral("Nota")};
    // The two sizes lie just outside the accepted range of 6 to 72, one below and one above, so a
    // limit that was rounded to whole points would let 72.5 or 5.9 through.
    const PdfOverlayText small {QStringLiteral("Nota"), PdfOverlayFont::helvetica, 5.9};
    const PdfOverlayText large {QStringLiteral("Nota"), PdfOverlayFont::helvetica, 72.5};
    // Most rows break one rule and keep the other arguments valid, so the message can be traced to
    // that rule. The page 12 points wide fails because a box stays 6 points from both edges, which
    // leaves 12 − 6 − 6 = 0 for it. The same text is refused only when no new style comes with it;
    // with another size it counts as a change, as the worker test shows.
    const struct {
        const char* label;
        std::function<void()> call;
        QString message;
    } cases[] = {
        {"rotation 360", [&] { (void)editor_.rotate(junk, 360, 0); }, rotation},
        {"rotation 0", [&] { (void)editor_.rotate(junk, 0, 0); }, rotation},
        {"rotation -90", [&] { (void)editor_.rotate(junk, -90, 0); }, rotation},
        {"rotation 450", [&] { (void)editor_.rotate(junk, 450, 0); }, rotation},
        {"watermark of 41 characters", [&] { (void)editor_.watermark(junk, QString(41, QLatin1Char('x'))); }, watermark},
        {"watermark of spaces", [&] { (void)editor_.watermark(junk, QStringLiteral("   ")); }, watermark},
        {"watermark on two lines", [&] { (void)editor_.watermark(junk, QStringLiteral("a\nb")); }, watermark},
        {"watermark with a carriage return", [&] { (void)editor_.watermark(junk, QStringLiteral("a\rb")); }, watermark},
        {"blank text box", [&] { (void)editor_.addText(junk, {QStringLiteral(" \n ")}, 0, 600, 800, 10, 10); },
         QStringLiteral("Escribí el texto que querés agregar.")},
        {"text size 5.9", [&] { (void)editor_.addText(junk, small, 0, 600, 800, 10, 10); }, fontSize},
        {"text size 72.5", [&] { (void)editor_.addText(junk, large, 0, 600, 800, 10, 10); }, fontSize},
        {"text at NaN", [&] { (void)editor_.addText(junk, note, 0, 600, 800, nan, 10); }, text},
        {"text on a page 12 wide", [&] { (void)editor_.addText(junk, note, 0, 12, 800, 10, 10); }, text},
        {"signature of no width", [&] { (void)editor_.addVisualSignature(junk, 0, {}, QStringLiteral("Ana"), 0, 0, 0, 40); }, signature},
        {"signature at infinity",
         [&] { (void)editor_.addVisualSignature(junk, 0, {}, QStringLiteral("Ana"), std::numeric_limits<double>::infinity(), 0, 10, 40); },
         signature},
        {"no signature", [&] { (void)editor_.addVisualSignature(junk, 0, {}, QStringLiteral("  "), 0, 0, 10, 10); },
         QStringLiteral("Dibujá o escribí una firma.")},
        {"an empty stroke", [&] { (void)editor_.addVisualSignature(junk, 0, {{{1, 1}}, {}}, QString(), 0, 0, 10, 10); },
         QStringLiteral("Dibujá o escribí una firma.")},
        {"a point at NaN", [&] { (void)editor_.addVisualSignature(junk, 0, {{{1, nan}}}, QString(), 0, 0, 10, 10); },
         QStringLiteral("Dibujá o escribí una firma.")},
        {"no image bytes", [&] { (void)editor_.addImageStamp(junk, {}, 0, 0, 0, 10, 10); }, image},
        {"a negative image height", [&] { (void)editor_.addImageStamp(junk, png, 0, 0, 0, 10, -1); }, image},
        {"a hit test at NaN", [&] { (void)editor_.findTextAt(junk, 0, 1, nan); }, text},
        {"the same text, no style", [&] { (void)testing::run(editor_.replaceTextElement(junk, 0, 0, QStringLiteral("a"), QStringLiteral("a"))); },
         QStringLiteral("Escribí un texto nuevo diferente.")},
        {"a new line", [&] { (void)testing::run(editor_.replaceTextElement(junk, 0, 0, QStringLiteral("a"), QStringLiteral("a\nb"))); },
         QStringLiteral("Editá una sola línea de texto a la vez.")},
        {"replacement size 72.5",
         [&] { (void)testing::run(editor_.replaceTextElement(junk, 0, 0, QStringLiteral("a"), QStringLiteral("b"), std::nullopt, 72.5)); }, fontSize},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        try {
            row.call();
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.message(), row.message);
            // The name stays empty because the message is complete by itself; a bad page index, in
            // contrast, is reported with the name of the argument.
            EXPECT_TRUE(e.name().isEmpty());
        }
    }
}

TEST_F(VaultPdfEditorTest, SignedDocumentsAreReadButNeverEdited)
{
    // Made without the crop box of the other fixture, so the page starts at (0, 0) and points need
    // no shift.
    const QByteArray input = testing::signedTextPagePdf(pageContent);
    const QString refusal = QStringLiteral("Este PDF tiene una firma digital. Editarlo podría invalidarla.");
    const QByteArray png = pngOf(4, 4);
    // The arguments are all acceptable and the page exists, so the signature is the only thing
    // left to refuse. A new edit in the editor should get a row here, as nothing else would notice
    // that it lacks the check.
    const std::function<void()> edits[] = {
        [&] { (void)editor_.addText(input, {QStringLiteral("Nota")}, 0, 600, 800, 10, 10); },
        [&] { (void)editor_.watermark(input, QStringLiteral("Copia")); },
        [&] { (void)testing::run(editor_.compress(input)); },
        [&] { (void)editor_.rotate(input, 90, 0); },
        [&] { (void)editor_.addVisualSignature(input, 0, {}, QStringLiteral("Ana"), 0, 0, 100, 40); },
        [&] { (void)editor_.addImageStamp(input, png, 0, 0, 0, 10, 10); },
        [&] { (void)testing::run(editor_.replaceTextElement(input, 0, 0, QStringLiteral("Hola mundo"), QStringLiteral("Chau"))); },
    };
    for (std::size_t i = 0; i < std::size(edits); ++i) {
        SCOPED_TRACE(i);
        try {
            edits[i]();
            ADD_FAILURE() << "edited";
        } catch (const UnsupportedError& e) {
            EXPECT_EQ(e.message(), refusal);
        }
    }
    EXPECT_EQ(editor_.pageCount(input), 1);
    // This page has no crop box of its own: points are the page's.
    const std::optional<PdfInlineTextHit> hit = editor_.findTextAt(input, 0, 100, 705);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->text, QStringLiteral("Hola mundo"));
}

TEST_F(VaultPdfEditorTest, PagesAreCheckedAfterTheArgumentsAndBeforeTheSignature)
{
    // A well-formed document whose page tree is empty, so opening it succeeds and the page count
    // is what fails.
    const QByteArray empty = testing::pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 0 /Kids [] >>"});
    try {
        (void)editor_.pageCount(empty);
        ADD_FAILURE() << "counted";
    } catch (const FormatException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("El PDF no contiene páginas."));
    }
    // A bad page of a signed document reports the page.
    const QByteArray input = testing::signedTextPagePdf(pageContent);
    // The document has one page, so 0 is the only valid index; 1 is the first beyond the end and
    // −1 the first before the start. The explicit type makes both entries of the list qint64.
    for (const qint64 page : {qint64{1}, qint64{-1}}) {
        try {
            (void)editor_.rotate(input, 90, page);
            ADD_FAILURE() << "rotated";
        } catch (const pdf::RangeError& e) {
            EXPECT_EQ(e.name(), "pageIndex");
        }
    }
    EXPECT_THROW((void)editor_.findTextAt(input, 3, 1, 1), pdf::RangeError);
}

TEST_F(VaultPdfEditorTest, BoxesSignaturesAndStampsLandWhereTheScreenShowedThem)
{
    // The crop box is (20, 30, 600, 780).
    const QByteArray input = fixture();

    // A box asked for at the bottom-right corner of a 580 × 750 page moves inside, 6 points from
    // the edges: 301.6 wide, one row at size 12 → 34.8 high.
    PdfOverlayText note {QStringLiteral("Nota"), PdfOverlayFont::courier, 12, true, false, true};
    // Asked for at x 580 and y 0, where it would hang over the right and bottom edges. The result
    // keeps its size and is only moved: right 20 + 580 − 6 = 594, left 594 − 301.6 = 292.4, bottom
    // 30 + 6 = 36, top 70.8.
    auto placed = annotationsOf(asBytes(editor_.addText(input, note, 0, 580, 750, 580, 0)));
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0]->subtype(), "FreeText");
    expectRect(placed[0]->rect(), {20 + 580 - 6 - 301.6, 30 + 6, 20 + 580 - 6, 30 + 6 + 34.8});
    const auto da = pdf::cosCast<pdf::CosString>(placed[0]->dictionary()->get("DA"));
    ASSERT_TRUE(da);
    // The overlay names the plain Courier family and asks for bold through a switch, so finding
    // the bold font in the appearance string shows that the two were combined into one standard
    // font.
    EXPECT_NE(da->text().find(pdf::PdfStandardFont::courierBold.resourceName() + " 12 Tf"), std::string::npos) << da->text();
    EXPECT_NE(da->text().find(" RG "), std::string::npos) << "a bordered box names its frame colour";

    // Typed text wins over strokes; 30 characters in a 200 × 40 box get 188 / 16.5 points.
    placed = annotationsOf(asBytes(editor_.addVisualSignature(input, 0, {{{1, 1}, {5, 5}}}, QString(30, QLatin1Char('a')), 50, 60, 200, 40)));
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0]->subtype(), "FreeText");
    // For a signature the point is the lower-left corner of its box: (50, 60) plus the crop offset
    // gives (70, 90), and 200 × 40 more gives (270, 130).
    expectRect(placed[0]->rect(), {70, 90, 270, 130});
    const std::string signatureDa = pdf::cosCast<pdf::CosString>(placed[0]->dictionary()->get("DA"))->text();
    // 188 / 16.5 is 11.3939…, so matching just " 11.39" leaves the number of further digits open.
    EXPECT_NE(signatureDa.find(pdf::PdfStandardFont::timesItalic.resourceName() + " 11.39"), std::string::npos) << signatureDa;

    placed = annotationsOf(asBytes(editor_.addVisualSignature(input, 0, {{{10, 10}, {60, 30}}}, QString(), 0, 0, 100, 50)));
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0]->subtype(), "Ink");
    // The strokes start at x 10 and reach up to y 30, which the crop offset turns into 30 and 60.
    // Bounds of 25 and 65 leave five points for a rectangle that reaches a little beyond the drawn
    // points.
    EXPECT_GE(placed[0]->rect().left, 25);
    EXPECT_LE(placed[0]->rect().top, 65);

    // A 40 × 20 image asked for at 2000 × 2000 fills the crop box's width: 580 × 290, its top
    // on the crop box's top edge when asked above it.
    placed = annotationsOf(asBytes(editor_.addImageStamp(input, pngOf(40, 20), 0, -50, 5000, 2000, 2000)));
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0]->subtype(), "Stamp");
    // For a stamp the point is the upper-left corner, unlike a signature's. Both coordinates are
    // pulled back to the crop box, −50 to its left edge at 20 and 5000 to its top at 780; 290 down
    // from there gives a bottom of 490.
    expectRect(placed[0]->rect(), {20, 780 - 290, 600, 780});

    // On a page turned by a quarter the stamp shows upright, so the wide image stands tall in the
    // unrotated frame: 40 × 20 into 120 × 90 is 45 × 90, not squeezed to 120 × 60.
    const QByteArray turned = testing::textPagePdf(pageContent, QByteArray(pageExtra) + " /Rotate 90");
    placed = annotationsOf(asBytes(editor_.addImageStamp(turned, pngOf(40, 20), 0, 100, 400, 120, 90)));
    ASSERT_EQ(placed.size(), 1u);
    // Upright on the turned page, the image is half as wide as high in the page's own frame, so
    // the height of 90 is what limits it and the width becomes 45. From the corner (20 + 100, 30 +
    // 400) that gives 120 to 165 across and 430 down to 340.
    expectRect(placed[0]->rect(), {120, 340, 165, 430});
}

TEST_F(VaultPdfEditorTest, FindsTextWithTheTightReachOnly)
{
    const QByteArray input = fixture();
    const std::optional<PdfInlineTextHit> hit = editor_.findTextAt(input, 0, 80, 675);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->text, QStringLiteral("Hola mundo"));
    EXPECT_EQ(hit->fontSize, 24.0);
    // Hits are reported relative to the crop box, like the points passed in, so the text drawn at
    // x 72 is found at 52. A caller can hand these numbers back to the editor without converting
    // them.
    EXPECT_NEAR(hit->left, 72 - 20, 1e-9);
    // Halfway up the line, so that only the horizontal reach decides the next two checks: 3 points
    // to the left still hit and 3.5 do not.
    const double y = (hit->bottom + hit->top) / 2;
    EXPECT_TRUE(editor_.findTextAt(input, 0, hit->left - 3, y).has_value());
    EXPECT_FALSE(editor_.findTextAt(input, 0, hit->left - 3.5, y).has_value());
    // The same for the vertical reach, with x on the text's left edge: 4 points above still hit
    // and 4.5 do not. The reach differs by direction, so the two limits must not be merged into
    // one.
    EXPECT_TRUE(editor_.findTextAt(input, 0, hit->left, hit->top + 4).has_value());
    EXPECT_FALSE(editor_.findTextAt(input, 0, hit->left, hit->top + 4.5).has_value());
}

} // namespace
} // namespace app
