#pragma once

#include "conversion/font_spec.h"
#include "conversion/standalone_images.h"
#include "conversion/styled_text.h"
#include "conversion/text_line.h"

#include <palvex_pdf/core/secure_bytes.h>

#include <pdf_document/pdf_rect.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace host {

// A picture waiting for its drawing in the flowing Word document: a standalone picture of a page
// (shown inline where it stood) or a page's drawing (behind the text, over the whole page). Its
// number is its place in the document's list of its kind, from 1.
struct EmbeddedImage {
    // Document content: wiped when the picture goes.
    app::SecureBytes data;
    // Points; the picture's rectangle, or the crop box for a page's drawing.
    double width = 0;
    double height = 0;
};
using EmbeddedVectorOverlay = EmbeddedImage;

// One thing in a paragraph, in order.
struct FlowingInline {
    enum class Kind { text, image, overlay };
    Kind kind = Kind::text;
    // Text: never empty; only its attributes' font and colour are written.
    QString text;
    TextAttributes attributes;
    // Image and overlay: the number of the picture.
    std::size_t number = 0;

    friend bool operator==(const FlowingInline&, const FlowingInline&) = default;
};

// A paragraph of the flowing document: one line of a page, one picture, or a page's drawing alone.
struct FlowingParagraph {
    // Word pages begun before the paragraph: one for each page of the PDF that starts here.
    int pageBreaksBefore = 0;
    // Points: the indent of every line, the space above, and the least height of each line.
    double indent = 0;
    double spaceBefore = 0;
    double minimumLineHeight = 8;
    std::vector<FlowingInline> content;
};

// The whole flowing document of a conversion, built page by page: each text line becomes one
// paragraph whose pieces are kept apart by runs of spaces as wide as their gaps, each picture a
// paragraph of its own, and each paragraph's indent and space before stand for where the item lay
// on its page. Pictures are numbered across the whole document in the order they are placed.
class FlowingDocument {
public:
    // A picture of the page in the page space as PNG; none when it cannot be made.
    using PictureRenderer = std::function<std::optional<app::SecureBytes>(const pdf::PdfRect& bounds)>;

    // The next PDF page starts on a new Word page. Breaks that no paragraph follows are kept for
    // the end of the document.
    void appendPageBreak() { ++pendingPageBreaks_; }
    // Registers a page's drawing and returns its number (1 for the first).
    std::size_t addOverlay(EmbeddedVectorOverlay overlay);

    // One page's lines (those left after pictures took theirs) and standalone pictures, from the
    // top of `pageBounds` (the crop box) down: items sorted by their top edge, highest first, a
    // line before a picture of the same top. For each item: indent = its left edge's distance from
    // the crop box's (at least 0); space before = its top's distance from the item above's bottom
    // (from the crop box's top for the first), 0 to 120; least line height = its height, 8 to 120.
    // A line is its pieces left to right with a run of spaces between neighbours (spacesBetween);
    // a picture that renders to nothing is left out and takes no number. Overlay `overlay` (when
    // given) goes first into the page's first paragraph; when the page gives no paragraph at all,
    // it gets an empty paragraph of its own, so no drawing is ever lost.
    void append(const std::vector<TextLine>& lines, const std::vector<ImagePlacement>& images, const pdf::PdfRect& pageBounds,
                const PictureRenderer& render, std::optional<std::size_t> overlay = std::nullopt);

    // The paragraphs in order; page breaks that no paragraph followed come last as one empty
    // paragraph holding them.
    [[nodiscard]] std::vector<FlowingParagraph> paragraphs() const;
    [[nodiscard]] const std::vector<EmbeddedImage>& images() const { return images_; }
    [[nodiscard]] const std::vector<EmbeddedVectorOverlay>& overlays() const { return overlays_; }

    // How many spaces stand for a gap of `gap` points between two pieces when a space is
    // `spaceWidth` points wide: the gap (at least 0) over the width (at least 1), a quarter more
    // from 30 points on, rounded halves away from zero, 1 to 100.
    [[nodiscard]] static int spaceCount(double gap, double spaceWidth);
    // The width in points of one space in `font` at its size.
    [[nodiscard]] static double spaceWidth(const FontSpec& font);
    // The run of spaces between `left` and `right`, in the left piece's font (the system font at
    // 10 points when it has none) and nothing else.
    [[nodiscard]] static FlowingInline spacesBetween(const TextPiece& left, const TextPiece& right);

private:
    void add(FlowingParagraph paragraph);

    std::vector<FlowingParagraph> paragraphs_;
    std::vector<EmbeddedImage> images_;
    std::vector<EmbeddedVectorOverlay> overlays_;
    int pendingPageBreaks_ = 0;
};

} // namespace host
