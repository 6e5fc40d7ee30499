/*
 * Builds lines in reading order from loose pieces. groupIntoLines sorts the pieces, gives each to
 * the nearest line or opens one, and only then hands each line's pieces to mergeNearbyPieces,
 * which joins close neighbours from left to right. Pieces are moved along the way, so their text
 * ends up in the returned lines.
 */
#include "conversion/text_line.h"

#include "conversion/page_space.h"
#include "conversion/stable_merge_sort.h"

#include <cmath>
#include <optional>

namespace host {
namespace {

// Pieces whose tops are this close read as one line and go left to right.
constexpr double sameLineHeight = 4;

// A height of 6 gives 2.1, raised to 3; 12 gives 4.2; 30 gives 10.5, cut to 7.
double lineTolerance(const TextPiece& piece)
{
    const double tolerance = 0.35 * piece.bounds.height();
    // A NaN height fails the comparison and takes the floor too.
    return std::min(tolerance >= 3 ? tolerance : 3.0, 7.0);
}

double joinLimit(const TextPiece& piece)
{
    const auto font = piece.text.fontAt(0);
    if (!font) {
        return 8;
    }
    // Size 12 allows a gap of 9.6; size 8 gives 6.4 and takes the floor of 7, as a NaN size does.
    const double limit = 0.8 * font->size;
    return limit >= 7 ? limit : 7;
}

} // namespace

std::vector<TextLine> groupIntoLines(std::vector<TextPiece> pieces)
{
    // With tops of 700, 697 and 694 each neighbouring pair counts as level, yet the first and last
    // do not.
    stableMergeSort(pieces, [](const TextPiece& a, const TextPiece& b) {
        if (std::abs(a.bounds.top - b.bounds.top) > sameLineHeight) {
            return a.bounds.top > b.bounds.top;
        }
        return a.bounds.left < b.bounds.left;
    });
    std::vector<TextLine> lines;
    for (TextPiece& piece : pieces) {
        std::optional<std::size_t> nearest;
        double nearestDistance = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const double distance = std::abs(lines[i].topAnchor - piece.bounds.top);
            if (!nearest || distance < nearestDistance) {
                nearest = i;
                nearestDistance = distance;
            }
        }
        if (nearest && nearestDistance <= lineTolerance(piece)) {
            TextLine& line = lines[*nearest];
            line.bounds = unite(line.bounds, piece.bounds);
            line.pieces.push_back(std::move(piece));
            continue;
        }
        const pdf::PdfRect bounds = piece.bounds;
        const double top = bounds.top;
        lines.push_back(TextLine{{}, bounds, top});
        lines.back().pieces.push_back(std::move(piece));
    }
    for (TextLine& line : lines) {
        line.pieces = mergeNearbyPieces(std::move(line.pieces));
    }
    // A joining piece may reach above the anchor, so the order in which lines were opened can
    // differ from that of their tops.
    stableMergeSort(lines, [](const TextLine& a, const TextLine& b) { return a.bounds.top > b.bounds.top; });
    return lines;
}

std::vector<TextPiece> mergeNearbyPieces(std::vector<TextPiece> pieces)
{
    stableMergeSort(pieces, [](const TextPiece& a, const TextPiece& b) { return a.bounds.left < b.bounds.left; });
    std::vector<TextPiece> merged;
    for (TextPiece& piece : pieces) {
        if (merged.empty()) {
            merged.push_back(std::move(piece));
            continue;
        }
        TextPiece& last = merged.back();
        const double gap = piece.bounds.left - last.bounds.right;
        if (gap > joinLimit(piece)) {
            merged.push_back(std::move(piece));
            continue;
        }
        if (gap > 1.5) {
            const TextAttributes* first = piece.text.attributesAt(0);
            last.text.append(QStringLiteral(" "), first ? *first : TextAttributes{});
        }
        last.text.append(piece.text);
        // The union keeps the farthest right edge, so a short piece inside a longer one does not
        // widen the next gap.
        last.bounds = unite(last.bounds, piece.bounds);
    }
    return merged;
}

} // namespace host
