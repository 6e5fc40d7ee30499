/*
 * Turns the lines and pictures found on PDF pages into a list of paragraphs for Word. Each page's
 * items are sorted from top to bottom, and their positions become indents and spaces above. Within
 * a line, pieces are ordered left to right and the gaps between them become runs of spaces. Page
 * breaks are counted until the next paragraph takes them, so a break must be appended before the
 * items of the page it opens. Pictures and overlays are kept in lists of their own, which
 * paragraphs refer to by numbers from 1.
 */
#include "conversion/flowing_document.h"

#include "conversion/installed_fonts.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <limits>

namespace host {
namespace {

constexpr double maxSpaceBefore = 120;
constexpr double minLineHeight = 8;
constexpr double maxLineHeight = 120;

// One thing to place on a page: a line, or a picture.
struct PageItem {
    // Exactly one of the two is set. Both point into the vectors given to append, so an item must
    // not outlive that call.
    const TextLine* line = nullptr;
    const ImagePlacement* image = nullptr;

    [[nodiscard]] const pdf::PdfRect& bounds() const { return line != nullptr ? line->bounds : image->bounds; }
    // What the items are sorted by; a top that is no number sorts last, so the order stays total.
    [[nodiscard]] double sortTop() const
    {
        const double top = bounds().top;
        return std::isnan(top) ? -std::numeric_limits<double>::infinity() : top;
    }
};

// Points as the device counts them: a font of n points is n units high.
const QImage& pointDevice()
{
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32);
        // 72 dots per inch.
        image.setDotsPerMeterX(2835);
        // 72 dots per 0.0254 m is 2834.6 dots per metre, rounded to 2835.
        image.setDotsPerMeterY(2835);
        return image;
    }();
    return device;
}

void appendStyled(std::vector<FlowingInline>& content, const StyledText& text)
{
    for (const StyledText::Run& run : text.runs()) {
        // Empty runs are dropped here because a text inline must never be empty.
        if (run.length > 0) {
            content.push_back({FlowingInline::Kind::text, text.string().mid(run.start, run.length), run.attributes, 0});
        }
    }
}

std::vector<FlowingInline> lineContent(const TextLine& line)
{
    std::vector<const TextPiece*> pieces;
    for (const TextPiece& piece : line.pieces) {
        pieces.push_back(&piece);
    }
    // Left edges that are no number sort last, keeping the order total.
    const auto left = [](const TextPiece* piece) {
        return std::isnan(piece->bounds.left) ? std::numeric_limits<double>::infinity() : piece->bounds.left;
    };
    // Pointers are sorted so that no text is copied, and pieces with the same left edge keep the
    // order they had.
    std::stable_sort(pieces.begin(), pieces.end(), [&](const TextPiece* a, const TextPiece* b) { return left(a) < left(b); });
    std::vector<FlowingInline> content;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            content.push_back(FlowingDocument::spacesBetween(*pieces[i - 1], *pieces[i]));
        }
        appendStyled(content, pieces[i]->text);
    }
    return content;
}

} // namespace

std::size_t FlowingDocument::addOverlay(EmbeddedVectorOverlay overlay)
{
    overlays_.push_back(std::move(overlay));
    return overlays_.size();
}

void FlowingDocument::add(FlowingParagraph paragraph)
{
    // The first paragraph after the breaks takes them all, and the count starts again from zero;
    // otherwise the next paragraph would repeat them.
    paragraph.pageBreaksBefore = pendingPageBreaks_;
    pendingPageBreaks_ = 0;
    paragraphs_.push_back(std::move(paragraph));
}

void FlowingDocument::append(const std::vector<TextLine>& lines, const std::vector<ImagePlacement>& images,
                             const pdf::PdfRect& pageBounds, const PictureRenderer& render, std::optional<std::size_t> overlay)
{
    std::vector<PageItem> items;
    for (const TextLine& line : lines) {
        items.push_back({&line, nullptr});
    }
    for (const ImagePlacement& image : images) {
        items.push_back({nullptr, &image});
    }
    // Lines were put in before pictures, and the stable sort keeps it so when two tops are equal.
    std::stable_sort(items.begin(), items.end(), [](const PageItem& a, const PageItem& b) { return a.sortTop() > b.sortTop(); });

    // Distances from the top of the crop box down.
    double prevBottom = 0;
    for (const PageItem& item : items) {
        const pdf::PdfRect& bounds = item.bounds();
        // PDF heights grow upwards, so they are turned into distances down. With a crop box top of
        // 800, an item from 740 to 728 has top 60, space before 60 and leaves prevBottom at 72; a
        // next item at 720 has top 80 and space 8. The constant comes first in std::max because a
        // second argument that is no number then yields the constant.
        const double top = std::max(0.0, pageBounds.top - bounds.top);
        FlowingParagraph paragraph;
        paragraph.indent = std::max(0.0, bounds.left - pageBounds.left);
        paragraph.spaceBefore = std::min(maxSpaceBefore, std::max(0.0, top - prevBottom));
        paragraph.minimumLineHeight = std::min(maxLineHeight, std::max(minLineHeight, bounds.height()));
        if (item.image != nullptr) {
            auto png = render(bounds);
            if (!png) {
                // Skipping here leaves prevBottom and the overlay as they were: the next item
                // measures its space from the last one placed, and the overlay waits for the next
                // paragraph.
                continue;
            }
            images_.push_back({std::move(*png), bounds.width(), bounds.height()});
            paragraph.content.push_back({FlowingInline::Kind::image, {}, {}, images_.size()});
        } else {
            paragraph.content = lineContent(*item.line);
        }
        if (overlay) {
            paragraph.content.insert(paragraph.content.begin(), FlowingInline{FlowingInline::Kind::overlay, {}, {}, *overlay});
            // Emptied once placed, which keeps the drawing out of later paragraphs and tells the
            // check after the loop that nothing is left over.
            overlay.reset();
        }
        add(std::move(paragraph));
        // Taking the larger value keeps a rectangle whose bottom lies above its top from ending
        // before it starts.
        prevBottom = std::max(top, pageBounds.top - bounds.bottom);
    }
    if (overlay) {
        FlowingParagraph alone;
        alone.content.push_back({FlowingInline::Kind::overlay, {}, {}, *overlay});
        add(std::move(alone));
    }
}

std::vector<FlowingParagraph> FlowingDocument::paragraphs() const
{
    // Works on a copy and leaves the pending count alone, so asking twice gives the same answer
    // and more pages can still follow.
    std::vector<FlowingParagraph> all = paragraphs_;
    if (pendingPageBreaks_ > 0) {
        FlowingParagraph last;
        last.pageBreaksBefore = pendingPageBreaks_;
        all.push_back(std::move(last));
    }
    return all;
}

int FlowingDocument::spaceCount(double gap, double spaceWidth)
{
    // With spaces 2.5 points wide, a gap of 12 gives 4.8 and so 5 spaces, while a gap of 30 gives
    // 12 times 1.25, which is 15.
    const double factor = gap >= 30 ? 1.25 : 1;
    const double count = std::max(0.0, gap) / std::max(1.0, spaceWidth) * factor;
    // Written as a negation so that a count that is no number, such as infinity over infinity, is
    // caught too; std::lround then gets nothing but finite values.
    if (!(count < 100)) {
        return 100;
    }
    // std::lround rounds halves away from zero.
    return static_cast<int>(std::clamp(std::lround(count), 1L, 100L));
}

double FlowingDocument::spaceWidth(const FontSpec& font)
{
    QFont qfont(font.family.isEmpty() ? font.postScriptName : font.family);
    // Qt needs a point size above zero, so any other size is measured as 10 points.
    qfont.setPointSizeF(std::isfinite(font.size) && font.size > 0 ? font.size : 10);
    qfont.setBold(font.bold);
    qfont.setItalic(font.italic);
    return QFontMetricsF(qfont, &pointDevice()).horizontalAdvance(QLatin1Char(' '));
}

FlowingInline FlowingDocument::spacesBetween(const TextPiece& left, const TextPiece& right)
{
    const FontSpec font = left.text.fontAt(0).value_or(InstalledFonts::systemFont(10));
    // Pieces that touch or overlap have a gap of zero or less and still get one space.
    const int count = spaceCount(right.bounds.left - left.bounds.right, spaceWidth(font));
    TextAttributes attributes;
    attributes.font = font;
    return {FlowingInline::Kind::text, QString(count, QLatin1Char(' ')), attributes, 0};
}

} // namespace host
