#pragma once

#include "conversion/page_space.h"
#include "conversion/page_text_layer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pdf {
class PdfDocument;
class PdfTextPage;
} // namespace pdf

namespace host {

// The text layer of a page read by our engine (pdf::PdfTextPage), in the page space: every
// character the page draws, its own content and the forms it draws, visible or not (the hidden
// text of a scanned page is text too), with the spaces and line breaks the engine infers.
//
// Attributes: the font of the character's show operation, its size as drawn (the Tf size times
// the text space's vertical scale on the page), bold from a weight of 600 or more, italic as the
// font states it; the fill colour in device RGB, black for a pattern fill. Generated white space
// carries the attributes of the character before it, so a run of text keeps its spaces.
class PdfPageTextLayer final : public PageTextLayer {
public:
    // One character of the layer: one code point, one or two UTF-16 units of the text.
    struct Character {
        char32_t unicode = 0;
        // In the page space; generated white space has an empty box where the pen stood.
        pdf::PdfRect box;
        bool generated = false;
        TextAttributes attributes;
    };

    // Page `pageIndex` of the document; the engine's errors (an index out of range, content over
    // its budget) pass unchanged.
    [[nodiscard]] static PdfPageTextLayer read(pdf::PdfDocument& document, std::int64_t pageIndex);
    [[nodiscard]] static PdfPageTextLayer of(const pdf::PdfTextPage& text, const PageSpace& space);
    // A layer of the characters given, in content order.
    explicit PdfPageTextLayer(std::vector<Character> characters);

    [[nodiscard]] const StyledText& text() const override { return text_; }
    [[nodiscard]] pdf::PdfRect characterBounds(qsizetype index) const override;
    [[nodiscard]] std::optional<TextSelection> wordAt(pdf::PdfPoint point) const override;
    [[nodiscard]] std::optional<TextSelection> selection(qsizetype location, qsizetype length) const override;

private:
    void indexBands();
    [[nodiscard]] bool isWhiteSpace(std::size_t character) const;
    [[nodiscard]] std::optional<std::size_t> characterAt(pdf::PdfPoint point) const;
    [[nodiscard]] TextSelection selectionOf(std::size_t first, std::size_t last) const;

    std::vector<Character> characters_;
    StyledText text_;
    // The character each UTF-16 unit belongs to, and the first unit of each character.
    std::vector<std::size_t> characterOfUnit_;
    std::vector<qsizetype> firstUnit_;
    std::vector<bool> whiteSpace_;

    // Characters by horizontal band of the page, so a point is looked up among the characters of
    // its own band: a dense page has thousands of characters and is probed once per word. Boxes
    // taller than a few bands are kept apart and checked for every point.
    double bandBottom_ = 0;
    double bandHeight_ = 1;
    std::vector<std::vector<std::size_t>> bands_;
    std::vector<std::size_t> tallCharacters_;
};

} // namespace host
