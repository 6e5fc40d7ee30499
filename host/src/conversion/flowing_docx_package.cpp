/*
 * Writes a flowing document as a Word package. The text parts are built first as strings, then
 * completed with picture relationships and the PNG content type where needed, and finally zipped
 * together with the picture bytes. Pictures are tied together by number alone: the same number
 * gives the drawing, its relationship and its file name, so all three must be derived through the
 * helpers here. Everything is assembled in memory.
 */
#include "conversion/flowing_docx_package.h"

#include "conversion/installed_fonts.h"
#include "conversion/pdf_to_docx_converter.h"

#include <palvex_pdf/core/errors.h>
#include <palvex_pdf/core/office_xml.h>
#include <palvex_pdf/core/word_drawing.h>
#include <palvex_pdf/core/zip_package.h>

#include <QByteArray>

#include <algorithm>
#include <vector>

namespace host {
namespace {

// Keeps the drawing ids of overlays apart from those of pictures: picture 1 has id 1 and overlay 1
// has id 10001. The two ranges stay separate for up to 10,000 pictures.
constexpr std::size_t overlayDrawingOffset = 10'000;

QString number(long long value) { return QString::number(value); }

// At least 1, so that a picture without width or height still gets a positive extent.
QString emu(double points) { return number(std::max(app::wordEmu(points), 1LL)); }

// These ids appear both in a drawing and in the relationships part; a difference between the two
// would leave the drawing without its picture.
QString imageRelationshipId(std::size_t k) { return QStringLiteral("rIdVelmoraImage%1").arg(k); }
QString vectorRelationshipId(std::size_t k) { return QStringLiteral("rIdVelmoraVector%1").arg(k); }

QString textRunXml(const FlowingInline& text)
{
    // The fallback is the same system font at 10 points that the runs of spaces between pieces
    // use, so text without a font matches the gaps around it.
    const FontSpec font = text.attributes.font.value_or(InstalledFonts::systemFont(10));
    const QString family = app::xmlEscaped(font.family.isEmpty() ? font.postScriptName : font.family);
    const QString halfPoints = number(app::wordHalfPoints(font.size));
    QString xml = QStringLiteral(R"(<w:r><w:rPr><w:rFonts w:ascii="%1" w:hAnsi="%1" w:cs="%1" w:eastAsia="%1"/>)").arg(family);
    // The order of the elements matters: the schema of run properties wants fonts, bold, italic,
    // colour and then sizes.
    if (font.bold) {
        xml += QStringLiteral("<w:b/>");
    }
    if (font.italic) {
        xml += QStringLiteral("<w:i/>");
    }
    xml += QStringLiteral(R"(<w:color w:val="%1"/><w:sz w:val="%2"/><w:szCs w:val="%2"/></w:rPr>)")
               .arg(app::wordHexColor(text.attributes.color.value_or(QColor(Qt::black))), halfPoints);
    // Line feeds and tabs inside a piece stay what they were: a line break and a tab.
    QString stretch;
    // Closes the text collected so far, and writes no element when there is none. For "a", a tab
    // and "b" the run holds a text element, a tab element and another text element. The preserve
    // attribute is essential: without it Word may drop leading and trailing spaces, and the gaps
    // between pieces are made of nothing else.
    const auto flush = [&] {
        if (!stretch.isEmpty()) {
            xml += QStringLiteral(R"(<w:t xml:space="preserve">)") + app::xmlEscaped(stretch) + QStringLiteral("</w:t>");
            stretch.clear();
        }
    };
    for (const QChar c : text.text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\t')) {
            flush();
            xml += c == QLatin1Char('\n') ? QStringLiteral("<w:br/>") : QStringLiteral("<w:tab/>");
        } else {
            stretch += c;
        }
    }
    // Writes what follows the last break or tab, or the whole text when it has neither.
    flush();
    xml += QStringLiteral("</w:r>");
    return xml;
}

QString drawingRun(const QString& drawing) { return QStringLiteral("<w:r><w:drawing>") + drawing + QStringLiteral("</w:drawing></w:r>"); }

} // namespace

QString FlowingDocxPackage::imageFileName(std::size_t number) { return QStringLiteral("pdf-image-%1.png").arg(number); }

QString FlowingDocxPackage::vectorFileName(std::size_t number) { return QStringLiteral("pdf-vector-%1.png").arg(number); }

QString FlowingDocxPackage::imageDrawingXml(std::size_t k, const EmbeddedImage& image)
{
    const QString name = imageFileName(k);
    return QStringLiteral(R"(<wp:inline distT="0" distB="0" distL="0" distR="0"><wp:extent cx="%1" cy="%2"/><wp:docPr id="%3" name="%4"/>)")
               .arg(emu(image.width), emu(image.height), QString::number(k), name)
        + app::wordPictureGraphic(k, name, imageRelationshipId(k), image.width, image.height) + QStringLiteral("</wp:inline>");
}

QString FlowingDocxPackage::vectorDrawingXml(std::size_t k, const EmbeddedVectorOverlay& overlay)
{
    const QString name = vectorFileName(k);
    const std::size_t id = k + overlayDrawingOffset;
    // The anchor sits at the corner of the page rather than of the margins, lies behind the text
    // and has no wrapping, so the paragraph that carries it moves neither the drawing nor its own
    // text.
    return QStringLiteral(R"(<wp:anchor distT="0" distB="0" distL="0" distR="0" simplePos="0" relativeHeight="0" behindDoc="1" locked="1" layoutInCell="1" allowOverlap="1"><wp:simplePos x="0" y="0"/><wp:positionH relativeFrom="page"><wp:posOffset>0</wp:posOffset></wp:positionH><wp:positionV relativeFrom="page"><wp:posOffset>0</wp:posOffset></wp:positionV><wp:extent cx="%1" cy="%2"/><wp:wrapNone/><wp:docPr id="%3" name="%4"/>)")
               .arg(emu(overlay.width), emu(overlay.height), QString::number(id), name)
        + app::wordPictureGraphic(id, name, vectorRelationshipId(k), overlay.width, overlay.height) + QStringLiteral("</wp:anchor>");
}

QString FlowingDocxPackage::paragraphXml(const FlowingParagraph& paragraph, const FlowingDocument& document)
{
    // Lengths are in twentieths of a point: a least line height of 12 points is 240. The "atLeast"
    // rule lets a taller font or an inline picture stretch the line, where an exact height would
    // cut it off.
    QString xml = QStringLiteral(R"(<w:p><w:pPr><w:spacing w:before="%1" w:after="0" w:line="%2" w:lineRule="atLeast"/><w:ind w:left="%3"/></w:pPr>)")
                      .arg(number(app::wordTwips(paragraph.spaceBefore)), number(app::wordTwips(paragraph.minimumLineHeight)),
                           number(app::wordTwips(paragraph.indent)));
    // Breaks come before the content so that the content, including an anchored overlay, belongs
    // to the page they open.
    for (int i = 0; i < paragraph.pageBreaksBefore; ++i) {
        xml += QStringLiteral(R"(<w:r><w:br w:type="page"/></w:r>)");
    }
    for (const FlowingInline& item : paragraph.content) {
        switch (item.kind) {
        case FlowingInline::Kind::text:
            xml += textRunXml(item);
            break;
        case FlowingInline::Kind::image:
            // Numbers start at 1 and the list at 0. The checked access throws if a paragraph comes
            // from another document and its number has no picture here.
            xml += drawingRun(imageDrawingXml(item.number, document.images().at(item.number - 1)));
            break;
        case FlowingInline::Kind::overlay:
            xml += drawingRun(vectorDrawingXml(item.number, document.overlays().at(item.number - 1)));
            break;
        }
    }
    xml += QStringLiteral("</w:p>");
    return xml;
}

FlowingDocxPackage::Parts FlowingDocxPackage::textParts(const FlowingDocument& document, double pageWidth, double pageHeight)
{
    Parts parts;
    parts.document = app::wordDocumentStart();
    for (const FlowingParagraph& paragraph : document.paragraphs()) {
        parts.document += paragraphXml(paragraph, document);
    }
    // The section properties must be the last thing in the body. There is one section, so every
    // page of the result has the same size.
    parts.document += app::wordSectionProperties(pageWidth, pageHeight) + QStringLiteral("</w:body></w:document>");
    parts.relationships = app::wordDocumentRelationships({});
    parts.contentTypes = app::wordContentTypes(false);
    return parts;
}

void FlowingDocxPackage::finish(Parts& parts, std::size_t images, std::size_t overlays, const std::optional<QString>& familyToRestore)
{
    if (familyToRestore) {
        for (const QLatin1String attribute : {QLatin1String("ascii"), QLatin1String("hAnsi"), QLatin1String("cs")}) {
            const QString prefix = QStringLiteral("w:") + attribute + QStringLiteral("=\"");
            // The closing quote is part of the pattern, so the name must be exactly Arial; "Arial
            // Narrow" stays untouched. The eastAsia attribute is not among those changed.
            parts.document.replace(prefix + QStringLiteral("Arial\""), prefix + *familyToRestore + QLatin1Char('"'));
        }
    }
    QString added;
    // Counts through the same numbers the paragraphs use, so each drawing finds its relationship.
    for (std::size_t k = 1; k <= images; ++k) {
        added += app::wordImageRelationship(imageRelationshipId(k), imageFileName(k));
    }
    for (std::size_t k = 1; k <= overlays; ++k) {
        added += app::wordImageRelationship(vectorRelationshipId(k), vectorFileName(k));
    }
    parts.relationships.replace(QStringLiteral("</Relationships>"), added + QStringLiteral("</Relationships>"));
    // A package may declare an extension just once, so the PNG default is added only when it is
    // not there yet.
    if (!parts.contentTypes.contains(QStringLiteral(R"(Extension="png")"))) {
        parts.contentTypes.replace(QStringLiteral("</Types>"),
                                   QStringLiteral(R"(<Default Extension="png" ContentType="image/png"/></Types>)"));
    }
}

app::SecureBytes FlowingDocxPackage::build(const FlowingDocument& document, double pageWidth, double pageHeight,
                                           const std::optional<QString>& familyToRestore)
{
    Parts parts = textParts(document, pageWidth, pageHeight);
    const std::size_t images = document.images().size();
    const std::size_t overlays = document.overlays().size();
    // With no pictures and no family to restore, the parts stay exactly as textParts made them.
    if (images > 0 || overlays > 0 || familyToRestore) {
        finish(parts, images, overlays, familyToRestore);
    }
    // Document text: wiped once the package is made.
    const app::SecureBytes documentBytes(parts.document.toUtf8());
    // Has to come after the conversion to UTF-8, because it overwrites the text with zero
    // characters.
    parts.document.fill(QChar(0));
    // Named variables are needed here: the zip parts hold views, so the bytes behind them must
    // live until the package is built.
    const QByteArray contentTypes = parts.contentTypes.toUtf8();
    const QByteArray packageRelationships = app::wordPackageRelationships().toUtf8();
    const QByteArray relationships = parts.relationships.toUtf8();
    // Top-level entries in the order of their names: "[Content_Types].xml", "_rels", "word".
    std::vector<app::ZipPackagePart> zipParts{{QStringLiteral("[Content_Types].xml"), QByteArrayView(contentTypes)},
                                              {QStringLiteral("_rels/.rels"), QByteArrayView(packageRelationships)},
                                              {QStringLiteral("word/document.xml"), documentBytes.view()},
                                              {QStringLiteral("word/_rels/document.xml.rels"), QByteArrayView(relationships)}};
    for (std::size_t k = 1; k <= images; ++k) {
        // The picture bytes stay in the document and are not copied into the list, so the document
        // must remain unchanged until the zip is done.
        zipParts.push_back({QStringLiteral("word/media/") + imageFileName(k), document.images()[k - 1].data.view(), true});
    }
    for (std::size_t k = 1; k <= overlays; ++k) {
        zipParts.push_back({QStringLiteral("word/media/") + vectorFileName(k), document.overlays()[k - 1].data.view(), true});
    }
    // Just this one error type is translated into the converter's own; anything else passes to the
    // caller as it is.
    try {
        return app::buildZipPackage(zipParts, QStringLiteral("The Word package could not be written"));
    } catch (const app::StateError&) {
        throw PdfToDocxConverter::ConversionError(PdfToDocxConverter::ConversionError::Case::imagePackagingFailed);
    }
}

} // namespace host
