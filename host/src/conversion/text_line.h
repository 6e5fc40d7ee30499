#pragma once

#include "conversion/styled_text.h"

#include <pdf_document/pdf_rect.h>

#include <vector>

namespace host {

// Text pieces and lines of the Word conversion, in the page space (PageSpace): `top` of a box is
// its upper edge.

// A positioned run of styled text: a word or a few joined words from the text layer, or a line of
// recognised text.
struct TextPiece {
    // Never empty; carries at least a font and a colour.
    StyledText text;
    // Width and height greater than 0.
    pdf::PdfRect bounds;
};

// Pieces at one height of the page.
struct TextLine {
    // Left to right once merged.
    std::vector<TextPiece> pieces;
    // The union of the boxes of every piece that joined the line.
    pdf::PdfRect bounds;
    // The top of the piece that opened the line; it never moves, so the pieces a line gathers
    // cannot drag it down the page.
    double topAnchor = 0;
};

// A page's pieces, in any order, as lines from the top of the page down:
// - the pieces are taken from the top down and left to right within 4 points of height (this
//   order is not transitive, so it is sorted with stableMergeSort);
// - each joins the line whose anchor is nearest its top (the line opened first on a tie) when it
//   is within 0.35 times the piece's height, at least 3 and at most 7 points; otherwise it opens a
//   line of its own;
// - each line's pieces are merged (mergeNearbyPieces), and the lines are ordered by the top of
//   their whole box, highest first.
[[nodiscard]] std::vector<TextLine> groupIntoLines(std::vector<TextPiece> pieces);

// The pieces of one line, in any order, left to right, neighbours joined into one piece where the
// gap between them is at most 0.8 times the right piece's font size (at least 7 points; 8 points
// when it has no font). A gap over 1.5 points gets one space, in the right piece's attributes;
// pieces that overlap join without one.
[[nodiscard]] std::vector<TextPiece> mergeNearbyPieces(std::vector<TextPiece> pieces);

} // namespace host
