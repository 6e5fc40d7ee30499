// Guards the note hit test: a note's icon counts 4 points around it (edges included), only Text
// annotations of the tapped page count, the tap must lie inside the crop box, and of overlapping
// notes the one drawn last wins.
#include "support/test_support.h"

#include "palvex_pdf/pdf/pdf_note_hit_test.h"

#include <limits>

namespace app {
namespace {

PdfAnnotationInfo listedNote(qint64 page, qint64 index, pdf::PdfRect rect, const char* subtype = "Text")
{
    return {.pageIndex = page, .annotationIndex = index, .subtype = QLatin1String(subtype), .contents = std::nullopt, .rect = rect, .cropBox = {0, 100, 612, 792}};
}

TEST(PdfNoteHitTest, FindsTheTopmostNoteWithinFourPointsInsideTheCropBox)
{
    // Crop box from (0, 100): a tap at (x, y) is the page point (x, y + 100).
    const QList<PdfAnnotationInfo> notes{
        listedNote(0, 0, {100, 600, 120, 620}),
        listedNote(0, 1, {110, 600, 130, 620}),                 // overlaps the first, drawn above it
        listedNote(0, 2, {300, 600, 320, 620}, "Highlight"),    // not a note
        listedNote(1, 0, {300, 600, 320, 620}),                 // another page
        listedNote(0, 3, {0, 690, 20, 710}),
        listedNote(0, 4, {200, 780, 220, 792}),                 // at the top of the page
    };
    const double notANumberTap = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* label;
        qint64 page;
        double x;
        double y;
        std::optional<qint64> found; // the annotation index on that page
    } cases[] = {
        {"inside the first only", 0, 102, 505, 0},
        {"where both overlap: the later", 0, 115, 510, 1},
        {"4 points right of the second", 0, 134, 510, 1},
        {"4.01 points right of the second", 0, 134.01, 510, std::nullopt},
        {"4 points below the first", 0, 101, 496, 0},
        {"4.01 points below the first", 0, 101, 495.99, std::nullopt},
        {"a highlight is no note", 0, 310, 510, std::nullopt},
        {"the note of the other page", 1, 310, 510, 0},
        {"the grown rectangle reaches outside the crop box", 0, -2, 600, std::nullopt},
        {"the crop box's own edge", 0, 0, 600, 3},
        {"the top edge of the crop box", 0, 210, 692, 4},
        {"above the crop box", 0, 210, 692.5, std::nullopt},
        {"NaN", 0, notANumberTap, 510, std::nullopt},
        {"infinite", 0, 115, std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const std::optional<PdfAnnotationInfo> hit = findNoteAtPagePoint(notes, row.page, row.x, row.y);
        ASSERT_EQ(hit.has_value(), row.found.has_value());
        if (hit) {
            EXPECT_EQ(hit->pageIndex, row.page);
            EXPECT_EQ(hit->annotationIndex, *row.found);
        }
    }
    EXPECT_FALSE(findNoteAtPagePoint({}, 0, 1, 1).has_value());
}

} // namespace
} // namespace app
