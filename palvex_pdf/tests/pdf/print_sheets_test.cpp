// Guards the print sheets and the printer: the A4 sheet puts every page, as displayed, inside the
// margins of its own A4 page without enlarging it and leaves no annotations; the card sheet puts
// the two faces where they belong at card size on one A4 page and refuses other page counts
// before rendering; renderings land on white, not on transparency; the printer sends the safe job name and the sheet, never touches
// the caller's buffer and reads an empty answer as "not printed".
#include "support/test_support.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/memory_pdf_document.h"
#include "palvex_pdf/pdf/a4_print_sheet.h"
#include "palvex_pdf/pdf/id_card_print_sheet.h"
#include "palvex_pdf/pdf/pdf_printer.h"

#include <channels/method_channel.h>

#include <pdf_cos/cos_document.h>
#include <pdf_cos/cos_object.h>
#include <pdf_document/pdf_blank_document.h>
#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_page.h>

#include <QImage>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <optional>

namespace app {
namespace {

using testing::run;

// Copies the bytes, so the result stays valid after the pdf::Bytes is gone; blankPdf depends on
// this because it passes a temporary.
QByteArray bytesOf(const pdf::Bytes& bytes) { return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())); }

QByteArray blankPdf(double width, double height, int pages)
{
    return bytesOf(pdf::PdfBlankDocument::create({width, height}, pages));
}

// Returns standard output alone, after waiting at most 60 seconds. A program that cannot start
// gives an empty string, which fails the callers' match counts, so they look the program up before
// calling.
QString toolOutput(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Collects the operands of each cm operator in the first page's content, flattened in stream
// order: operator k, counted from 0, has its six numbers at 6k to 6k + 5. Only the first page is
// read.
std::vector<double> cmOperands(const QByteArray& pdfBytes)
{
    const auto document = pdf::PdfDocument::open(pdf::Bytes(pdfBytes.begin(), pdfBytes.end()));
    const pdf::Bytes content = document->page(0)->contentBytes();
    // Latin-1 maps each byte to one character, so bytes that are not text cannot upset the
    // decoding before the search.
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(content.data()), static_cast<qsizetype>(content.size()));
    std::vector<double> numbers;
    // Matches six plain decimals separated by single spaces. Numbers written with an exponent, or
    // operands split over lines, would not be found.
    const QRegularExpression cm(QStringLiteral("([-\\d.]+) ([-\\d.]+) ([-\\d.]+) ([-\\d.]+) ([-\\d.]+) ([-\\d.]+) cm"));
    for (auto it = cm.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        for (int i = 1; i <= 6; ++i) {
            numbers.push_back(match.captured(i).toDouble());
        }
    }
    return numbers;
}

// A file of the given objects, numbered from 1 in order (the first is the catalogue), with a
// correct cross-reference table.
QByteArray pdfOf(const QList<QByteArray>& objects)
{
    QByteArray pdf = "%PDF-1.7\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the position of its "N 0 obj" line. The
        // header is 9 bytes long, so object 1 is listed at 0000000009.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // startxref must give the position of the xref keyword itself, so the size is noted before the
    // table is appended.
    const qsizetype table = pdf.size();
    // The count includes the free entry for object 0: two objects give "0 3", and /Size in the
    // trailer is the same number.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) {
        // Each entry must be exactly 20 bytes, because readers find entry n by multiplication: 10
        // digits, a space, 5 digits, a space, the letter, a space and the newline. Dropping the
        // space before the newline would break that.
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    return pdf + "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(table) + "\n%%EOF\n";
}

// Builds a stream object's body for pdfOf, with /Length taken from the content itself. The newline
// before endstream is not counted in it. The entries may be empty, as they are for page contents.
QByteArray streamOf(const QByteArray& entries, const QByteArray& content)
{
    return "<< " + entries + " /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// Where a sheet page is dark when rendered at one pixel per point: the box of its non-white
// pixels, in points with y upwards as in the file.
std::optional<pdf::PdfRect> inkOn(const QByteArray& sheet, int page)
{
    const MemoryPdfDocument document(sheet);
    const QSizeF points = document.document().pagePointSize(page);
    // One pixel per point means rounding to whole pixels: a portrait A4 sheet of 595.28 × 841.89
    // points is rendered at 595 × 842.
    QImage rendering = document.document().render(page, QSize(qRound(points.width()), qRound(points.height())));
    // Transparent pixels have zero in every colour channel, so qGray would read bare paper as
    // black. Laying the rendering on white first keeps empty areas out of the box.
    const QImage paper = onWhite(rendering);
    // The starting values are inverted, so the first dark pixel replaces all four, and right stays
    // at -1 when there is none.
    int left = paper.width(), right = -1, top = paper.height(), bottom = -1;
    for (int y = 0; y < paper.height(); ++y) {
        for (int x = 0; x < paper.width(); ++x) {
            // The limit is mid grey, so an edge pixel that black covers by less than about half
            // does not widen the box.
            if (qGray(paper.pixel(x, y)) < 128) {
                left = std::min(left, x);
                // The right and bottom edges are exclusive: a single dark pixel in column 10 gives
                // a box from 10 to 11, one point wide rather than zero.
                right = std::max(right, x + 1);
                top = std::min(top, y);
                bottom = std::max(bottom, y + 1);
            }
        }
    }
    if (right < 0) {
        return std::nullopt;
    }
    const double h = paper.height();
    // Image rows count down from the top while the file's y goes up, so top and bottom trade
    // places. With 842 rows, ink in rows 421 to 718 gives bottom = 842 - 719 = 123 and top = 842 -
    // 421 = 421.
    return pdf::PdfRect{double(left), h - bottom, double(right), h - top};
}

// Pages that each exercise one step of the sheet: size, crop box, rotation, unit and annotations.
// Every page is filled black over the part named in its comment.
QByteArray sheetSource()
{
    // pdfOf numbers objects by position, so every reference below depends on the order: pages 3,
    // 5, 7, 9, 11 and 13, with the contents of the first five right after each. An object inserted
    // midway shifts all later numbers. The page order must also match the table in
    // EveryPageLandsOnItsOwnA4SheetAsDisplayedWithoutAnnotations.
    return pdfOf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R 9 0 R 11 0 R 13 0 R] /Count 6 >>",
        // Letter, filled whole: shrunk by 0.880.
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        streamOf("", "0 0 612 792 re f"),
        // A5, its lower-left quarter filled: kept at its size.
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 595] /Contents 6 0 R >>",
        streamOf("", "0 0 210 297.5 re f"),
        // 400 × 200 turned by 90, its lower-left quarter filled: shown 200 × 400 with the
        // quarter at the top left.
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Rotate 90 /Contents 8 0 R >>",
        streamOf("", "0 0 200 100 re f"),
        // Crop box 200 × 200 inside a filled 600 × 600 page: only the crop box is drawn.
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 600] /CropBox [100 100 300 300] /Contents 10 0 R >>",
        streamOf("", "0 0 600 600 re f"),
        // /UserUnit 2 on a filled 150 × 150 page: drawn 300 × 300.
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 150 150] /UserUnit 2 /Contents 12 0 R >>",
        streamOf("", "0 0 150 150 re f"),
        // Empty 300 × 300 page with a square annotation filled over 50 50 150 150.
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [14 0 R] >>",
        "<< /Type /Annot /Subtype /Square /Rect [50 50 150 150] /F 4 /AP << /N 15 0 R >> >>",
        streamOf("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0 0 100 100 re f"),
    });
}

TEST(A4PrintSheet, PagesShrinkIntoTheMarginsAndAreNeverEnlarged)
{
    const pdf::PdfPageSize portrait = A4PrintSheet::pageSize(false);
    const A4PrintMargins margins = A4PrintSheet::margins(portrait);
    EXPECT_EQ(margins, (A4PrintMargins{28.34645669291339, 28.34645669291339, 28.34645669291339, 28.34645669291339}));
    EXPECT_EQ(A4PrintSheet::margins(A4PrintSheet::pageSize(true)), margins);
    // On a sheet this small the margins shrink with it: 20 and 10 are a quarter of 80 and of 40,
    // both below the usual 28.35.
    EXPECT_EQ(A4PrintSheet::margins({80, 40}), (A4PrintMargins{10, 20, 20, 10}));

    // placement takes the size as displayed, with rotation and /UserUnit already applied. That is
    // why a turned A4 page is given as 842 × 595 and the /UserUnit row multiplies its own sides by
    // 2.
    const struct {
        const char* label;
        double width;
        double height;
        bool landscape;
        // The turned page on a portrait sheet is limited by width: 538.587 / 842 = 0.640, and 595
        // times that is 380.593. On the landscape sheet height limits it: 538.587 / 595 = 0.905,
        // so the width is 762.169. A5 would fit 1.28 times larger, but the factor stops at 1.
        double drawnWidth;
        double drawnHeight;
    } cases[] = {
        // Letter: s = min(538.59 / 612, 785.20 / 792) = 0.880.
        {"Letter", 612, 792, false, 538.587, 696.995},
        {"A5 stays as it is", 420, 595, false, 420, 595},
        {"a page turned by /Rotate 90, portrait sheet", 842, 595, false, 538.587, 380.593},
        {"the same on a landscape sheet", 842, 595, true, 762.169, 538.587},
        {"UserUnit 2 doubles the size first", 2 * 420, 2 * 595, false, 538.587, 762.998},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const pdf::PdfPageSize sheet = A4PrintSheet::pageSize(c.landscape);
        const pdf::PdfRect rect = A4PrintSheet::placement(c.width, c.height, sheet, A4PrintSheet::margins(sheet));
        EXPECT_NEAR(rect.width(), c.drawnWidth, 0.002);
        EXPECT_NEAR(rect.height(), c.drawnHeight, 0.002);
        // The page is centred on the sheet in both directions, even when one side has room to
        // spare: A5 on a portrait sheet starts at (595.28 - 420) / 2 = 87.64 from the left.
        EXPECT_NEAR((rect.left + rect.right) / 2, sheet.width / 2, 1e-9);
        EXPECT_NEAR((rect.bottom + rect.top) / 2, sheet.height / 2, 1e-9);
    }
    // Zero and infinity have no usable scale: one divides by zero, the other shrinks the page to
    // nothing. They must raise an error, not yield a degenerate rectangle.
    for (const auto& [w, h] : std::vector<std::pair<double, double>>{{0, 10}, {10, INFINITY}, {-3, 10}}) {
        EXPECT_THROW((void)A4PrintSheet::placement(w, h, portrait, margins), FormatException);
    }
}

TEST(A4PrintSheet, UserUnitComesFromThePageItselfWithinItsBounds)
{
    const QByteArray bytes = blankPdf(420, 595, 1);
    const auto document = pdf::PdfDocument::open(pdf::Bytes(bytes.begin(), bytes.end()));
    const auto page = document->page(0);
    // An inherited /UserUnit does not count.
    const auto pages = pdf::cosCast<pdf::CosDictionary>(document->cos().resolve(document->catalog()->get("Pages")));
    ASSERT_TRUE(pages);
    // Set on the page tree node in memory only. A lookup that climbs to the parent, as is right
    // for /MediaBox and /Rotate, would return 3 below instead of the default 1.
    pages->set("UserUnit", std::make_shared<pdf::CosInteger>(3));
    EXPECT_EQ(A4PrintSheet::userUnit(document->cos(), *page), 1.0);

    // An empty unit means the value must be refused. 75000 passes and 80000 does not, so the upper
    // bound lies between them or at 75000. NaN needs its own row because it compares false with
    // any bound and slips through a plain range test.
    const struct {
        pdf::CosObjectPtr value;
        std::optional<double> unit;
    } cases[] = {
        {std::make_shared<pdf::CosInteger>(2), 2.0},
        {std::make_shared<pdf::CosReal>(75000), 75000.0},
        {std::make_shared<pdf::CosInteger>(0), std::nullopt},
        {std::make_shared<pdf::CosReal>(-1), std::nullopt},
        {std::make_shared<pdf::CosInteger>(80000), std::nullopt},
        {std::make_shared<pdf::CosReal>(std::nan("")), std::nullopt},
        {std::make_shared<pdf::CosName>("Two"), std::nullopt},
    };
    for (const auto& c : cases) {
        // Each row overwrites the entry of the row before on the same page, so the rows do not
        // depend on their order.
        page->dictionary()->set("UserUnit", c.value);
        if (c.unit) {
            EXPECT_EQ(A4PrintSheet::userUnit(document->cos(), *page), *c.unit);
        } else {
            try {
                (void)A4PrintSheet::userUnit(document->cos(), *page);
                ADD_FAILURE() << "accepted a /UserUnit out of bounds";
            } catch (const FormatException& e) {
                EXPECT_EQ(e.message(), QStringLiteral("No se pudo preparar el PDF para imprimir en A4."));
            }
        }
    }
}

TEST(A4PrintSheet, EveryPageLandsOnItsOwnA4SheetAsDisplayedWithoutAnnotations)
{
    const QByteArray source = sheetSource();
    const QByteArray callerCopy = source;
    // Per page: its displayed size after /UserUnit, and the filled part as fractions of it.
    const struct {
        const char* label;
        double width;
        double height;
        pdf::PdfRect ink;
    } pages[] = {
        {"Letter", 612, 792, {0, 0, 1, 1}},
        {"A5", 420, 595, {0, 0, 0.5, 0.5}},
        {"/Rotate 90", 200, 400, {0, 0.5, 0.5, 1}},
        {"crop box", 200, 200, {0, 0, 1, 1}},
        {"/UserUnit 2", 300, 300, {0, 0, 1, 1}},
        {"annotation", 300, 300, {1.0 / 6, 1.0 / 6, 0.5, 0.5}},
    };
    // An optional second opinion: without pdfinfo the size check at the end of the loop is skipped
    // and the rest still runs.
    const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
    for (const bool landscape : {false, true}) {
        SCOPED_TRACE(landscape);
        const SecureBytes built = run(A4PrintSheet::build(source, landscape));
        const QByteArray sheet = built.view().toByteArray();
        EXPECT_EQ(source, callerCopy);
        const pdf::PdfPageSize size = A4PrintSheet::pageSize(landscape);

        const auto document = pdf::PdfDocument::open(pdf::Bytes(sheet.begin(), sheet.end()));
        // This must stop the test on a mismatch, because the loop below indexes the table by page
        // number.
        ASSERT_EQ(document->pageCount(), std::ssize(pages));
        for (std::int64_t i = 0; i < document->pageCount(); ++i) {
            const auto& page = pages[i];
            SCOPED_TRACE(page.label);
            // No annotation may remain, yet the last page must still show ink further down. Its
            // source page has no contents, so that ink can only be the annotation's appearance,
            // drawn into the sheet.
            EXPECT_TRUE(document->page(i)->annotations()->empty());
            // The expected position comes from placement itself, whose arithmetic is tested on its
            // own above; here the question is whether build draws the page there.
            const pdf::PdfRect drawn = A4PrintSheet::placement(page.width, page.height, size, A4PrintSheet::margins(size));
            // Turns the fractions into sheet points. The turned page on a portrait sheet is drawn
            // 200 × 400 from (197.64, 220.945), so its ink should span 197.64 to 297.64 across and
            // 420.945 to 620.945 up.
            const pdf::PdfRect expected{drawn.left + page.ink.left * drawn.width(), drawn.bottom + page.ink.bottom * drawn.height(),
                                        drawn.left + page.ink.right * drawn.width(), drawn.bottom + page.ink.top * drawn.height()};
            const std::optional<pdf::PdfRect> ink = inkOn(sheet, static_cast<int>(i));
            ASSERT_TRUE(ink);
            // The tolerance covers edges that snap to whole pixels and a sheet size that was
            // itself rounded for rendering.
            EXPECT_NEAR(ink->left, expected.left, 1.5);
            EXPECT_NEAR(ink->bottom, expected.bottom, 1.5);
            EXPECT_NEAR(ink->right, expected.right, 1.5);
            EXPECT_NEAR(ink->top, expected.top, 1.5);
        }
        if (!pdfinfo.isEmpty()) {
            testing::TempFolder dir;
            testing::writeFile(dir.file(QStringLiteral("sheet.pdf")), sheet);
            // The -l option asks for the boxes of every page up to that number; without a page
            // range pdfinfo shows the first page's boxes only, and the count would be 1.
            const QString boxes = toolOutput(pdfinfo, {QStringLiteral("-box"), QStringLiteral("-l"), QStringLiteral("99"), dir.file(QStringLiteral("sheet.pdf"))});
            // These are pieces of a regular expression: " +" stands for the run of spaces that
            // pdfinfo uses to align its columns.
            const QString a4 = landscape ? QStringLiteral("841.89 +595.28") : QStringLiteral("595.28 +841.89");
            EXPECT_EQ(boxes.count(QRegularExpression(QStringLiteral("MediaBox: +0.00 +0.00 +") + a4)), std::ssize(pages)) << boxes.toStdString();
        }
    }
}

TEST(A4PrintSheet, WhatCannotBeLaidOutFailsWithOneMessage)
{
    QByteArray badUnit = sheetSource();
    // The replacement has the same length as the original text, so the offsets in the
    // cross-reference table still hold and the unit is the only thing wrong with the file.
    badUnit.replace("/UserUnit 2", "/UserUnit 0");
    const struct {
        const char* label;
        QByteArray bytes;
    } cases[] = {
        {"not a PDF", "%PDF-1.7\nnothing here"},
        {"no pages", pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"})},
        {"/UserUnit 0", badUnit},
    };
    // The bad unit sits on the fifth of six pages, so one unusable page must fail the whole sheet.
    // An exception of another type is not caught here and fails the test as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            (void)run(A4PrintSheet::build(c.bytes, false));
            ADD_FAILURE() << "made a sheet";
        } catch (const FormatException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("No se pudo preparar el PDF para imprimir en A4."));
        }
    }
}

TEST(IdCardPrintSheet, FacesAreRenderedAtCardSizeAt300Dpi)
{
    // A page is scaled to fit the slot with its proportions kept, then converted at 300 / 72
    // pixels per point and rounded. A4 is limited by height: 153.014 × 595.28 / 841.89 = 108.19
    // points, or 451 pixels beside 638. The last row would round to a height of 0 and is held at
    // 1.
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
    // Counts of 3 and 1 sit on either side of the accepted 2, and unreadable bytes must give the
    // same message. The explicit QByteArray is needed because all elements of the braced list must
    // share one type.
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
        const double width = landscape ? 841.89 : 595.28;
        const double height = landscape ? 595.28 : 841.89;
        const auto document = pdf::PdfDocument::open(pdf::Bytes(bytes.begin(), bytes.end()));
        ASSERT_EQ(document->pageCount(), 1);
        EXPECT_DOUBLE_EQ(document->page(0)->mediaBox().width(), width);
        EXPECT_DOUBLE_EQ(document->page(0)->mediaBox().height(), height);

        // Each face is 1011 × 638 pixels drawn 242.47 × 153.01 pt, 0.09 pt in from each side of its slot.
        const std::vector<double> cm = cmOperands(bytes);
        // Two images with six operands each. The loop below reads through a raw pointer, so a
        // shorter list must end the test here.
        ASSERT_EQ(cm.size(), 12u);
        // The lower-left corner of the pair of slots when centred on the sheet; both faces are
        // measured from it.
        const double x0 = (width - IdCardPrintSheet::slotWidth) / 2;
        const double y0 = (height - IdCardPrintSheet::pairHeight) / 2;
        for (int face = 0; face < 2; ++face) {
            // An image fills a unit square that cm scales and moves: operands 0 and 3 are the
            // drawn width and height in points, 4 and 5 the lower-left corner.
            const double* m = &cm[static_cast<std::size_t>(face) * 6];
            EXPECT_NEAR(m[0], 242.47, 0.005);
            EXPECT_NEAR(m[3], 153.014, 0.005);
            // The face fills the slot's height, and rounding to whole pixels makes it slightly
            // narrow: 153.014 × 1011 / 638 = 242.47. Half of the missing width goes on each side,
            // while the vertical position has no offset.
            EXPECT_NEAR(m[4], x0 + 0.088, 0.005);
            // The file's y goes up, so the front, drawn first, has the larger value: one slot and
            // one gap above the back.
            const double slotBottom = face == 0 ? y0 + IdCardPrintSheet::slotHeight + IdCardPrintSheet::slotGap : y0;
            EXPECT_NEAR(m[5], slotBottom, 0.005);
        }
        const QString pdfimages = QStandardPaths::findExecutable(QStringLiteral("pdfimages"));
        if (!pdfimages.isEmpty()) {
            testing::TempFolder dir;
            testing::writeFile(dir.file(QStringLiteral("sheet.pdf")), bytes);
            const QString list = toolOutput(pdfimages, {QStringLiteral("-list"), dir.file(QStringLiteral("sheet.pdf"))});
            // The matrices show only the drawn size. This row confirms the pixels behind it: two
            // JPEG images of 1011 × 638 with three 8-bit RGB components.
            EXPECT_EQ(list.count(QRegularExpression(QStringLiteral("image\\s+1011\\s+638\\s+rgb\\s+3\\s+8\\s+jpeg"))), 2) << list.toStdString();
        }
    }
}

TEST(MemoryPdfDocument, RenderingsAreDrawnOntoWhite)
{
    const QByteArray pdf = blankPdf(100, 50, 1);
    const MemoryPdfDocument document(pdf);
    ASSERT_TRUE(document.ready());
    // Not const, because onWhite empties the image it is given, as the last check of this test
    // shows. Anything needed from the rendering must be read before that call.
    QImage rendering = document.document().render(0, QSize(40, 20));
    ASSERT_FALSE(rendering.isNull());
    // QtPdf leaves an empty page transparent.
    EXPECT_EQ(qAlpha(rendering.pixel(5, 5)), 0);
    const QImage paper = onWhite(rendering);
    EXPECT_EQ(paper.pixel(5, 5), qRgb(255, 255, 255));
    EXPECT_TRUE(rendering.isNull());
}

// The host's end of the print channel, recording the calls.
struct FakePrintHost {
    FakePrintHost()
    {
        // The handler captures this, so the host must stay where it was built: a copied or moved
        // host would leave the handler pointing at the old object.
        channel.setMethodCallHandler([this](const channels::MethodCall& call, const channels::MethodResultPtr& result) {
            // Recorded before the reply is chosen, so calls answered with an error are listed too.
            calls.push_back(call);
            if (error) {
                result->error(*error, QStringLiteral("Ya hay una impresión en curso."));
            } else {
                result->success(answer);
            }
        });
    }
    // Must be declared before channel, whose initialiser calls messenger.host(); members are built
    // in declaration order and destroyed in reverse.
    channels::InProcessMessenger messenger;
    channels::MethodChannel channel{messenger.host(), QString::fromUtf16(PdfPrinter::channelName)};
    std::vector<channels::MethodCall> calls;
    channels::EncodableValue answer = true;
    // When set, this is the error code sent back, and it takes precedence over answer.
    std::optional<QString> error;
};

// Takes the bytes by value so that the coroutine frame owns them and does not depend on the
// caller's temporary.
QCoro::Task<SecureBytes> fakeSheet(QByteArray bytes) { co_return SecureBytes(QByteArrayView(bytes)); }

TEST(PdfPrinter, SendsTheSheetUnderTheSafeName)
{
    FakePrintHost host;
    std::vector<std::pair<QByteArray, bool>> prepared;
    // Replaces the sheet builder with one that records what it was given and returns recognisable
    // bytes, so the test can tell the sheet from the original at the host's end.
    const PdfPrinter printer(host.messenger.application(), [&](const SecureBytes& bytes, bool landscape) {
        prepared.emplace_back(bytes.view().toByteArray(), landscape);
        return fakeSheet("%PDF-sheet");
    });
    const QByteArray original("%PDF-original");
    QByteArray caller = original;

    // The name loses its folder part, the colon and the question mark each become an underscore,
    // and .pdf is added: "Carta_ 1_.pdf".
    EXPECT_TRUE(run(printer.print(caller, true, QStringLiteral("C:\\docs\\Carta: 1?"))));
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(prepared[0], std::make_pair(original, true));
    const QByteArray sheet("%PDF-sheet");
    EXPECT_EQ(host.calls.back().method, QStringLiteral("printPdf"));
    // Compares the whole map, so an extra or missing argument fails too, and the bytes must be the
    // sheet's, not the original's.
    EXPECT_EQ(host.calls.back().arguments,
              channels::EncodableValue(channels::makeMap({{QStringLiteral("name"), QStringLiteral("Carta_ 1_.pdf")},
                                                          {QStringLiteral("bytes"), channels::Uint8List(sheet.begin(), sheet.end())}})));

    // An A4 document goes as it is, and the caller's own buffer keeps its bytes.
    EXPECT_TRUE(run(printer.print(caller, false, QStringLiteral("a4"), true)));
    // Still one call: with the last argument true the sheet builder is not asked again.
    EXPECT_EQ(prepared.size(), 1u);
    EXPECT_EQ(*channels::findKey(*host.calls.back().arguments.asMap(), u"bytes"),
              channels::EncodableValue(channels::Uint8List(original.begin(), original.end())));
    EXPECT_EQ(caller, original);

    // A default-constructed value is a null reply: the call succeeds but carries no answer, which
    // must read as false and not raise an error.
    host.answer = channels::EncodableValue();
    EXPECT_FALSE(run(printer.print(caller, false, QStringLiteral("x"), true)));
    // The empty answer is still in place, but the error wins in the handler. It must reach the
    // caller as an exception with its code unchanged, not be reduced to false.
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
