#pragma once

// The WordprocessingML that both Word writers of PDF pages put out the same way: the units, the
// page paragraph and section of a fixed-position page, and the drawings anchored on it (a picture
// or a borderless text box at an absolute place measured from the page's top-left corner).

#include <QColor>
#include <QString>
#include <QStringView>

#include <cstddef>

namespace app {

// The XML declaration every part of the packages starts with.
inline constexpr char16_t wordXmlDeclaration[] = u"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

// The start of a document part up to its body, declaring every prefix the drawings use (w, r,
// wp, a, pic, wps).
[[nodiscard]] QString wordDocumentStart();
// The content types of a package of one document part, with the PNG default when asked.
[[nodiscard]] QString wordContentTypes(bool withPng);
// The package's relationships: its one document part, "word/document.xml".
[[nodiscard]] QString wordPackageRelationships();
// The document part's relationships part holding `relationships` (Relationship elements).
[[nodiscard]] QString wordDocumentRelationships(QStringView relationships);
// The relationship `id` of the document part to its picture "media/" + `fileName`.
[[nodiscard]] QString wordImageRelationship(QStringView id, QStringView fileName);

// Points in the document's units, rounded halves away from zero.
[[nodiscard]] long long wordTwips(double points);
[[nodiscard]] long long wordEmu(double points);
// A font size in half-points, the size kept within 1 and 200 points.
[[nodiscard]] long long wordHalfPoints(double points);
// A run's colour as six upper-case hexadecimal digits; black for what is no colour.
[[nodiscard]] QString wordHexColor(const QColor& color);

// The opening of the paragraph that holds one PDF page's drawings: a new Word page from the
// second page on, and a line of no height so the paragraph itself takes no room.
[[nodiscard]] QString wordPageParagraphStart(bool breaksPage);
// The section of the whole document: the page size of `width` by `height` points, no margins.
[[nodiscard]] QString wordSectionProperties(double width, double height);

// Where a drawing lies on its page: points, y upwards from the page's lower-left corner; `top` is
// the upper edge.
struct WordDrawingBox {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
};

// The anchor of drawing number `drawing` (its id, and its stacking: later drawings above earlier
// ones, a drawing behind the text below them all) around `graphic`. Offsets from the page's left
// and top edges are never negative, and the extent is at least a point each way.
[[nodiscard]] QString wordAnchor(const WordDrawingBox& box, double pageHeight, std::size_t drawing, bool behindText,
                                 QStringView graphic);

// A picture stretched over `width` by `height` points (at least one EMU each way): the part
// `pictureName` reached through relationship "rIdVelmoraImage" + `image`, or `relationshipId`.
[[nodiscard]] QString wordPictureGraphic(std::size_t drawing, QStringView pictureName, std::size_t image, double width,
                                         double height);
[[nodiscard]] QString wordPictureGraphic(std::size_t drawing, QStringView pictureName, QStringView relationshipId, double width,
                                         double height);

// A text box of `width` by `height` points, without fill, outline or insets, whose text is one
// paragraph of `runs` (w:r elements) that neither wraps nor is cut where it overflows.
[[nodiscard]] QString wordTextBoxGraphic(double width, double height, QStringView runs);

} // namespace app
