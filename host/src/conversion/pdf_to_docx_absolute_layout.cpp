/*
 * Turns text, pictures and a page drawing with known positions into a DOCX that anchors each of
 * them at its place. absolutePage gathers one PDF page, with rectangles moved to the crop box's
 * corner; build checks the gathered pages, has DocumentWriter write the document XML, and zips it
 * with the relationships and the PNG bytes. The picture list filled while the XML is written
 * numbers the pictures for the other parts, so the XML has to come first. Pages are borrowed, not
 * copied, until the package is built.
 */
#include "conversion/pdf_to_docx_absolute_layout.h"

#include "conversion/installed_fonts.h"
#include "conversion/page_space.h"

#include <palvex_pdf/core/errors.h>
#include <palvex_pdf/core/office_xml.h>
#include <palvex_pdf/core/word_drawing.h>
#include <palvex_pdf/core/zip_package.h>

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace host {
namespace {

using Layout = PdfToDocxAbsoluteLayout;
using LayoutError = Layout::LayoutError;

void checkPages(const std::vector<Layout::Page>& pages)
{
    if (pages.empty()) {
        throw LayoutError(LayoutError::Case::noPages);
    }
    const Layout::Page& first = pages.front();
    const auto validSide = [](double side) { return std::isfinite(side) && side > 0 && side <= Layout::maxPageSide; };
    for (const Layout::Page& page : pages) {
        // Comes before the size comparison because a NaN side would pass that one: its difference
        // from the first page is NaN, and NaN >= 0.5 is false.
        if (!validSide(page.width) || !validSide(page.height)) {
            throw LayoutError(LayoutError::Case::invalidPage);
        }
        // Measured against the first page, not the previous one, so small differences cannot add
        // up. With a first width of 595, 595.4 passes and 595.5 throws.
        if (std::abs(page.width - first.width) >= 0.5 || std::abs(page.height - first.height) >= 0.5) {
            throw LayoutError(LayoutError::Case::mixedPageSizes);
        }
    }
}

// Writes the document part page by page and keeps the two numbers that run across the pages.
class DocumentWriter {
public:
    // Keeps a reference, and pictures_ later points into the same pages, so they must outlive the
    // writer and stay unchanged.
    explicit DocumentWriter(const std::vector<Layout::Page>& pages) : pages_(pages) {}

    // Call once per writer, and before pictures(): each call appends to the picture list and
    // continues the drawing count.
    QString document()
    {
        QString xml = app::wordDocumentStart();
        for (std::size_t i = 0; i < pages_.size(); ++i) {
            page(xml, pages_[i], i > 0);
        }
        // The section properties must be the last element in the body. front() relies on
        // checkPages having refused an empty list.
        xml += app::wordSectionProperties(pages_.front().width, pages_.front().height);
        xml += QStringLiteral("</w:body></w:document>");
        return xml;
    }

    // The written pictures in order: the n-th is image number n.
    [[nodiscard]] const std::vector<const Layout::Image*>& pictures() const { return pictures_; }

private:
    void page(QString& xml, const Layout::Page& page, bool breaksPage)
    {
        xml += app::wordPageParagraphStart(breaksPage);
        // Pointers let the pictures be reordered without touching the caller's pages or copying
        // PNG bytes.
        std::vector<const Layout::Image*> images;
        for (const Layout::Image& image : page.images) {
            images.push_back(&image);
        }
        // Stable, so pictures on the same side of the text keep their order: A in front, B behind,
        // C in front becomes B, A, C.
        std::stable_partition(images.begin(), images.end(), [](const Layout::Image* image) { return image->behindText; });
        for (const Layout::Image* image : images) {
            // Skipped before it is counted, so picture numbers have no gaps and the loops from 1
            // to the count elsewhere match.
            if (image->png.empty() || !hasArea(image->bounds)) {
                continue;
            }
            pictures_.push_back(image);
            // Taken after the push, so numbering starts at 1 and runs on across pages.
            const std::size_t number = pictures_.size();
            // Drawings have their own count, shared by pictures and text boxes. After a first page
            // with two pictures and three texts, the next picture is number 3 but drawing 6.
            const std::size_t drawing = ++drawings_;
            const pdf::PdfRect& b = image->bounds;
            const QString graphic = app::wordPictureGraphic(drawing, QStringLiteral("pdf-image-%1.png").arg(number), number,
                                                            b.width(), b.height());
            drawingRun(xml, app::wordAnchor({b.left, b.top, b.width(), b.height()}, page.height, drawing, image->behindText, graphic));
        }
        for (const Layout::Text& text : page.texts) {
            const pdf::PdfRect& b = text.bounds;
            // Decided before the drawing count is raised, so a text left out uses no number. One
            // run with characters is enough; empty runs beside it write nothing.
            const bool written = std::isfinite(b.width()) && std::isfinite(b.height()) && hasArea(b) &&
                                 std::any_of(text.runs.begin(), text.runs.end(), [](const Layout::Run& run) { return !run.text.isEmpty(); });
            if (written) {
                drawingRun(xml, textAnchor(text, page, ++drawings_));
            }
        }
        xml += QStringLiteral("</w:p>");
    }

    static void drawingRun(QString& xml, const QString& anchor)
    {
        xml += QStringLiteral("<w:r><w:drawing>");
        xml += anchor;
        xml += QStringLiteral("</w:drawing></w:r>");
    }

    // The box keeps the text's left edge, reaches a little below its bottom and grows upwards, wide
    // and high enough for the text as Word sets it, but no further than the page's right edge.
    static QString textAnchor(const Layout::Text& text, const Layout::Page& page, std::size_t drawing)
    {
        double largest = 10;
        if (!text.runs.empty()) {
            // Starts from the first run, not from 10, so text smaller than 10 points is not given
            // a box sized for 10.
            largest = text.runs.front().fontSize;
            for (const Layout::Run& run : text.runs) {
                largest = std::max(largest, run.fontSize);
            }
        }
        const pdf::PdfRect& b = text.bounds;
        // For 12-point text in bounds 100 by 14: the pad is 2 (1.8 is below the minimum), the
        // width 107.2 and the height 18, above the 16.2 floor. The box then runs from 2 points
        // below the old bottom to 2 above the old top.
        const double pad = std::max(0.15 * largest, 2.0);
        const double room = page.width - b.left;
        double width = b.width() + std::max(0.6 * largest, 5.0);
        if (width >= room) {
            width = room;
        }
        double height = b.height() + std::max(0.3 * largest, 4.0);
        // A floor for tight bounds: at 12 points a height of 10 grows to 14, still under 16.2, so
        // 16.2 is used.
        if (height <= 1.35 * largest) {
            height = 1.35 * largest;
        }
        const double bottom = b.bottom - pad;
        QString runs;
        for (const Layout::Run& run : text.runs) {
            runs += Layout::runXml(run);
        }
        // A text that starts at or past the page's right edge leaves no room; the shape's size
        // cannot be negative in a document a word processor opens, so it is none there.
        const QString graphic = app::wordTextBoxGraphic(std::max(width, 0.0), height, runs);
        return app::wordAnchor({b.left, bottom + height, width, height}, page.height, drawing, false, graphic);
    }

    const std::vector<Layout::Page>& pages_;
    std::vector<const Layout::Image*> pictures_;
    std::size_t drawings_ = 0;
};

QString documentRelationships(std::size_t pictures)
{
    // The file names must stay the same as those of the media parts in build, where number n is
    // likewise the n-th written picture.
    QString relationships;
    for (std::size_t n = 1; n <= pictures; ++n) {
        relationships += app::wordImageRelationship(QStringLiteral("rIdVelmoraImage%1").arg(n), QStringLiteral("pdf-image-%1.png").arg(n));
    }
    return app::wordDocumentRelationships(relationships);
}

} // namespace

// description() reads kind_, so kind_ must stay declared before what_ in the class. Storing the
// text lets what() return a pointer without allocating.
PdfToDocxAbsoluteLayout::LayoutError::LayoutError(Case kind) : kind_(kind), what_(description().toStdString()) {}

QString PdfToDocxAbsoluteLayout::LayoutError::description() const
{
    switch (kind_) {
    case Case::noPages:
        return QStringLiteral("No hay páginas para convertir a Word.");
    case Case::invalidPage:
        return QStringLiteral("Una página tiene dimensiones inválidas.");
    case Case::mixedPageSizes:
        return QStringLiteral("Este Word requiere que todas las páginas tengan el mismo tamaño.");
    case Case::archiveFailure:
        return QStringLiteral("No se pudo crear el archivo de Word.");
    }
    // Reached just for a value outside the enumeration; a new case needs its own text above.
    return {};
}

QString PdfToDocxAbsoluteLayout::xml(QStringView text) { return app::xmlEscaped(text); }

QString PdfToDocxAbsoluteLayout::runXml(const Run& run)
{
    if (run.text.isEmpty()) {
        return {};
    }
    // Escaped because the name goes into a quoted attribute, where a raw quote or ampersand would
    // break the XML.
    const QString font = xml(run.fontName.isEmpty() ? QStringLiteral("Arial") : run.fontName);
    QString out = QStringLiteral(R"(<w:r><w:rPr><w:rFonts w:ascii="%1" w:hAnsi="%1"/><w:sz w:val="%2"/><w:color w:val="%3"/>)")
                      .arg(font, QString::number(app::wordHalfPoints(run.fontSize)), app::wordHexColor(run.color));
    if (run.bold) {
        out += QStringLiteral("<w:b/>");
    }
    if (run.italic) {
        out += QStringLiteral("<w:i/>");
    }
    out += QStringLiteral("</w:rPr>");
    // Empty lines are kept: "a\n\nb" splits into "a", "" and "b", giving two breaks in a row.
    const QStringList lines = run.text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += QStringLiteral("<w:br/>");
        }
        // Without the preserve attribute, spaces at the start or end of a line could be dropped.
        out += QStringLiteral(R"(<w:t xml:space="preserve">)");
        out += xml(lines[i]);
        out += QStringLiteral("</w:t>");
    }
    out += QStringLiteral("</w:r>");
    return out;
}

app::SecureBytes PdfToDocxAbsoluteLayout::build(const std::vector<Page>& pages)
{
    checkPages(pages);
    DocumentWriter writer(pages);
    // Document text: wiped once the package is made.
    const app::SecureBytes document(writer.document().toUtf8());
    // These byte arrays are named locals because the parts hold views of them, which must remain
    // valid until the package is built.
    const QByteArray types = app::wordContentTypes(true).toUtf8();
    const QByteArray packageRels = app::wordPackageRelationships().toUtf8();
    const QByteArray documentRels = documentRelationships(writer.pictures().size()).toUtf8();

    std::vector<app::ZipPackagePart> parts{{QStringLiteral("[Content_Types].xml"), QByteArrayView(types)},
                                           {QStringLiteral("_rels/.rels"), QByteArrayView(packageRels)},
                                           {QStringLiteral("word/document.xml"), document.view()},
                                           {QStringLiteral("word/_rels/document.xml.rels"), QByteArrayView(documentRels)}};
    // Picture n sits at index n - 1. Its bytes are viewed in the caller's pages, not copied.
    for (std::size_t n = 1; n <= writer.pictures().size(); ++n) {
        parts.push_back({QStringLiteral("word/media/pdf-image-%1.png").arg(n), writer.pictures()[n - 1]->png.view(), true});
    }
    try {
        return app::buildZipPackage(parts, QStringLiteral("The Word package could not be written"));
    } catch (const app::StateError&) {
        throw LayoutError(LayoutError::Case::archiveFailure);
    }
}

PdfToDocxAbsoluteLayout::Page absolutePage(const std::vector<TextLine>& lines, const std::vector<ImagePlacement>& images,
                                           std::optional<app::SecureBytes> overlay, const PageRendering& page, const pdf::PdfRect& crop)
{
    // With a crop corner at (50, 20), a left edge of 100 becomes 50 and a bottom of 120 becomes
    // 100; the size is unchanged.
    const auto moved = [&crop](const pdf::PdfRect& r) {
        return pdf::PdfRect{r.left - crop.left, r.bottom - crop.bottom, r.right - crop.left, r.top - crop.bottom};
    };
    Layout::Page result;
    result.width = crop.width();
    result.height = crop.height();
    if (overlay) {
        // Already relative to the crop box, so it is not moved.
        result.images.push_back({pdf::PdfRect{0, 0, crop.width(), crop.height()}, std::move(*overlay), true});
    }
    for (const ImagePlacement& placement : images) {
        // Rendering takes the bounds in the page's own coordinates; the stored rectangle is the
        // moved one.
        if (auto png = renderImage(page, placement.bounds)) {
            result.images.push_back({moved(placement.bounds), std::move(*png), false});
        }
    }
    for (const TextLine& line : lines) {
        for (const TextPiece& piece : line.pieces) {
            Layout::Text text{moved(piece.bounds), {}};
            for (const StyledText::Run& styled : piece.text.runs()) {
                const QString characters = piece.text.string().mid(styled.start, styled.length);
                if (characters.isEmpty()) {
                    continue;
                }
                const TextAttributes& attributes = styled.attributes;
                const FontSpec font = attributes.font.value_or(InstalledFonts::systemFont(10));
                // If all three names are empty, runXml falls back to Arial. Size, bold and italic
                // come from the font even when the name is the PDF's.
                const QString name = attributes.originalFontFamily ? *attributes.originalFontFamily
                                     : !font.family.isEmpty()      ? font.family
                                                                   : font.postScriptName;
                text.runs.push_back({characters, name, font.size, attributes.color.value_or(QColor(Qt::black)), font.bold, font.italic});
            }
            // A piece that yields no characters gets no box, which keeps the rule that runs is
            // never empty.
            if (!text.runs.empty()) {
                result.texts.push_back(std::move(text));
            }
        }
    }
    return result;
}

} // namespace host
