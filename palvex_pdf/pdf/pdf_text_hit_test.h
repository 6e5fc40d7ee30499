#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>
#include <vector>

namespace pdf {
struct PdfContentElement;
struct PdfRect;
} // namespace pdf

namespace app {

// One text element already drawn on a page, as the reader's inline editor places itself over it.
// Bounds are PDF points from the lower-left corner of the page's crop box, unrotated page space.
struct PdfInlineTextHit {
    // The element's position in the page's element list; the text editor finds it again by it.
    qint64 elementIndex = 0;
    // The element's decoded text as it stands, untrimmed: the editor proves the page unchanged by it.
    QString text;
    double left = 0;
    double bottom = 0;
    double right = 0;
    double top = 0;
    // The size operand of the font selection in force, as written; none without one.
    std::optional<double> fontSize;

    friend bool operator==(const PdfInlineTextHit&, const PdfInlineTextHit&) = default;
};

// What a lookup found, with the counts that let the reader explain a miss: text elsewhere on the
// page (the tap missed it), no text but pictures or forms (text flattened into images), or nothing
// to edit at all. The counts are over the whole page, not only around the point.
struct PdfTextHitLookup {
    std::optional<PdfInlineTextHit> hit;
    // Text elements with bounds and text that is not only white space.
    qint64 textCount = 0;
    // Image XObjects and inline images.
    qint64 imageCount = 0;
    // Form XObjects.
    qint64 formCount = 0;

    friend bool operator==(const PdfTextHitLookup&, const PdfTextHitLookup&) = default;
};

// How far outside an element's bounds a point still reaches it, in points on each axis.
struct PdfTextHitReach {
    double horizontal = 3;
    double vertical = 4;

    // A tap beside the glyphs.
    [[nodiscard]] static constexpr PdfTextHitReach nearText() { return {3, 4}; }
    // A tap the viewer already saw land on a character: the element is surely meant, so the
    // engine's tighter bounds may miss the viewer's glyph box by more.
    [[nodiscard]] static constexpr PdfTextHitReach onText() { return {9, 9}; }
};

// The text element nearest to the point among the page's elements, drawn last among equally near
// ones (it lies on top), within the reach; the point is measured from the crop box's lower-left
// corner. A point that is not a finite number reaches nothing. Counts are taken in every case.
[[nodiscard]] PdfTextHitLookup findTextElementAt(const std::vector<pdf::PdfContentElement>& elements, const pdf::PdfRect& cropBox,
                                                 double x, double y, PdfTextHitReach reach);

// Finds the text element under a tapped point of a page file, for the reader's inline text editing.
// The reading and interpretation run in a background worker; a missing file fails with the file
// system's error, an index outside the pages with pdf::RangeError naming "pageIndex".
class PdfTextHitTest {
public:
    // `onText`: the tap lay on a character of the viewer's text layer (the wider reach applies).
    [[nodiscard]] QCoro::Task<PdfTextHitLookup> lookup(QString sourcePath, qint64 pageIndex, double x, double y, bool onText) const;
};

} // namespace app
