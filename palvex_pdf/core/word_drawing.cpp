/*
 * Builds the XML strings of a Word package whose pages hold drawings at fixed places. The
 * functions keep no state and return fragments that the caller joins in order: the document start,
 * then for each page a paragraph start and its anchors, then the section properties. A graphic
 * from wordPictureGraphic or wordTextBoxGraphic goes into wordAnchor, and the enclosing run and
 * w:drawing elements are left to the caller. Sizes come in as points and leave as twips or EMU.
 * Strings passed in are inserted without escaping, so they must already be valid XML text.
 */
#include "palvex_pdf/core/word_drawing.h"

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// The uri of a graphicData element has to name the namespace of the element inside it, so these
// two must equal the pic and wps declarations in wordDocumentStart.
const QString pictureNamespace = QStringLiteral("http://schemas.openxmlformats.org/drawingml/2006/picture");
const QString shapeNamespace = QStringLiteral("http://schemas.microsoft.com/office/word/2010/wordprocessingShape");

// The highest stacking a drawing is given: far below what a word processor accepts, far above
// any number of drawings a document of pages reaches.
constexpr std::size_t maxRelativeHeight = 250'000'000;

QString number(long long value) { return QString::number(value); }

} // namespace

// std::llround rounds halves away from zero, as the format's units are rounded.
long long wordTwips(double points) { return std::llround(points * 20); }

// 72 points, one inch, give 914,400.
long long wordEmu(double points) { return std::llround(points * 12'700); }

long long wordHalfPoints(double points)
{
    // Clamps before doubling: 0.3 gives 2, 10.25 gives 21 and 500 gives 400. A NaN fails both
    // comparisons and ends up as 1 point.
    const double limited = points >= 200 ? 200 : points >= 1 ? points : 1;
    return std::llround(limited * 2);
}

namespace {

// A colour component in the 0...255 of the hexadecimal value.
int colorComponent(double value) { return value >= 1 ? 255 : static_cast<int>(std::llround(std::max(value, 0.0) * 255)); }

} // namespace

QString wordHexColor(const QColor& color)
{
    if (!color.isValid()) {
        return QStringLiteral("000000");
    }
    // Brings a colour held in another model, such as HSV, to RGB. Alpha is not read, so a
    // translucent colour comes out as its opaque one.
    const QColor rgb = color.toRgb();
    QString hex;
    for (const double value : {rgb.redF(), rgb.greenF(), rgb.blueF()}) {
        // Padded to two digits, so that 5 becomes "05" and the result keeps its six digits. A
        // component of 0.5 becomes 128 and so "80".
        hex += QStringLiteral("%1").arg(colorComponent(value), 2, 16, QLatin1Char('0'));
    }
    return hex.toUpper();
}

QString wordDocumentStart()
{
    // Leaves w:document and w:body open for the caller to close. The fragments below use their
    // prefixes without declaring them, so a prefix missing here would make the whole part invalid.
    return QString::fromUtf16(wordXmlDeclaration)
        + QStringLiteral(R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture" xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><w:body>)");
}

QString wordContentTypes(bool withPng)
{
    // The xml default only says that a part is some XML; the override is what marks document.xml
    // as the main document.
    return QString::fromUtf16(wordXmlDeclaration)
        + QStringLiteral(R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>)")
        + (withPng ? QStringLiteral(R"(<Default Extension="png" ContentType="image/png"/>)") : QString())
        + QStringLiteral(R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)");
}

QString wordPackageRelationships()
{
    return QString::fromUtf16(wordXmlDeclaration)
        + QStringLiteral(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)");
}

QString wordDocumentRelationships(QStringView relationships)
{
    return QString::fromUtf16(wordXmlDeclaration)
        + QStringLiteral(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)")
        + relationships.toString() + QStringLiteral("</Relationships>");
}

// The id must be the one the picture's a:blip embeds, otherwise Word finds no image for it.
QString wordImageRelationship(QStringView id, QStringView fileName)
{
    return QStringLiteral(R"(<Relationship Id="%1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/%2"/>)")
        .arg(id.toString(), fileName.toString());
}

QString wordPageParagraphStart(bool breaksPage)
{
    // The schema fixes the order inside w:pPr, with the page break before the spacing. An exact
    // line of 1 is a twentieth of a point. The w:p element stays open for the drawings.
    return QStringLiteral("<w:p><w:pPr>") + (breaksPage ? QStringLiteral("<w:pageBreakBefore/>") : QString())
        + QStringLiteral(R"(<w:spacing w:before="0" w:after="0" w:line="1" w:lineRule="exact"/></w:pPr>)");
}

QString wordSectionProperties(double width, double height)
{
    // One section covers the document, so every page gets this size: 595 by 842 points become
    // 11900 by 16840 twips.
    return QStringLiteral(R"(<w:sectPr><w:pgSz w:w="%1" w:h="%2"/><w:pgMar w:top="0" w:right="0" w:bottom="0" w:left="0" w:header="0" w:footer="0" w:gutter="0"/></w:sectPr>)")
        .arg(number(wordTwips(width)), number(wordTwips(height)));
}

QString wordAnchor(const WordDrawingBox& box, double pageHeight, std::size_t drawing, bool behindText, QStringView graphic)
{
    // Drawings in front start at 2 or higher, which leaves 1 to those behind the text: drawing 1
    // gets 3, drawing 2 gets 4. Past the limit they share one value.
    const std::size_t relativeHeight = behindText ? 1 : std::min(drawing + 2, maxRelativeHeight);
    // Turns the upward y of the box into an offset from the top edge: on a page 842 points high, a
    // top of 800 gives 42 points, or 533,400 EMU. A negative offset becomes 0 while the extent
    // stays as it was, so the drawing is moved, not cropped.
    QString xml = QStringLiteral(R"(<wp:anchor distT="0" distB="0" distL="0" distR="0" simplePos="0" relativeHeight="%1" behindDoc="%2" locked="0" layoutInCell="0" allowOverlap="1"><wp:simplePos x="0" y="0"/><wp:positionH relativeFrom="page"><wp:posOffset>%3</wp:posOffset></wp:positionH><wp:positionV relativeFrom="page"><wp:posOffset>%4</wp:posOffset></wp:positionV><wp:extent cx="%5" cy="%6"/><wp:effectExtent l="0" t="0" r="0" b="0"/><wp:wrapNone/><wp:docPr id="%7" name="PDF Velmora %7"/><wp:cNvGraphicFramePr/>)")
                      .arg(QString::number(relativeHeight), behindText ? QStringLiteral("1") : QStringLiteral("0"),
                           number(wordEmu(std::max(box.left, 0.0))),
                           number(wordEmu(std::max(pageHeight - box.top, 0.0))),
                           number(wordEmu(std::max(box.width, 1.0))), number(wordEmu(std::max(box.height, 1.0))),
                           QString::number(drawing));
    // The graphic goes in after the place markers are filled: text boxes carry document text,
    // which may hold "%1".
    xml += graphic;
    xml += QStringLiteral("</wp:anchor>");
    return xml;
}

// Image 3 is embedded as "rIdVelmoraImage3", so the document's relationships must use that same id
// for it.
QString wordPictureGraphic(std::size_t drawing, QStringView pictureName, std::size_t image, double width, double height)
{
    return wordPictureGraphic(drawing, pictureName, QStringLiteral("rIdVelmoraImage%1").arg(image), width, height);
}

QString wordPictureGraphic(std::size_t drawing, QStringView pictureName, QStringView relationshipId, double width, double height)
{
    // The arg overload taking several strings fills the markers in one pass, so a "%5" inside a
    // picture name stays as it is. The lower limit applies after rounding: a width that rounds to
    // 0 EMU becomes 1.
    return QStringLiteral(R"(<a:graphic><a:graphicData uri="%1"><pic:pic><pic:nvPicPr><pic:cNvPr id="%2" name="%3"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed="%4"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="%5" cy="%6"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>)")
        .arg(pictureNamespace, QString::number(drawing), pictureName.toString(), relationshipId.toString(),
             number(std::max(wordEmu(width), 1LL)), number(std::max(wordEmu(height), 1LL)));
}

QString wordTextBoxGraphic(double width, double height, QStringView runs)
{
    QString xml = QStringLiteral(R"(<a:graphic><a:graphicData uri="%1"><wps:wsp><wps:cNvSpPr txBox="1"/><wps:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="%2" cy="%3"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:noFill/><a:ln><a:noFill/></a:ln></wps:spPr><wps:txbx><w:txbxContent><w:p><w:pPr><w:spacing w:before="0" w:after="0"/></w:pPr>)")
                      .arg(shapeNamespace, number(wordEmu(width)), number(wordEmu(height)));
    // Appended after the markers are filled, so that a "%2" in the text is not taken for one.
    xml += runs;
    xml += QStringLiteral(R"(</w:p></w:txbxContent></wps:txbx><wps:bodyPr rot="0" vertOverflow="overflow" wrap="none" lIns="0" tIns="0" rIns="0" bIns="0" anchor="t"><a:noAutofit/></wps:bodyPr></wps:wsp></a:graphicData></a:graphic>)");
    return xml;
}

} // namespace app
