/*
 * Offers the text of a page as characters, as UTF-8 and as fragments, all drawn from the result of
 * the page content reader. Characters refer to text objects by index and text objects refer to
 * fonts in the same way, so the three lists must stay together. Fragments are runs of either white
 * space or other characters, cut at line breaks, each with bounds and a reading direction.
 */
#include "pdf_document/pdf_text_page.h"

#include <algorithm>

#include "page_content_reader.h"
#include "pdf_document/pdf_page_objects.h"
#include "utf8_text.h"

namespace pdf {
namespace {

bool isLineBreak(char32_t c) { return c == '\r' || c == '\n'; }

// Carriage return and line feed are missing here because fragments() handles them before it asks
// about spaces.
bool isSpace(char32_t c)
{
    return c == ' ' || c == '\t' || c == 0x0B || c == 0x0C || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Hebrew, Arabic, Syriac, Thaana, NKo and the other scripts written right to left, and their
// presentation forms.
bool isRightToLeft(char32_t c)
{
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)
        || (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

bool isLetterOrDigit(char32_t c)
{
    // From 0xC0 on everything counts except the multiplication and division signs. That takes in
    // right-to-left letters too, so isRightToLeft has to be asked first.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

} // namespace

PdfTextPage PdfTextPage::of(PdfDocument& document, std::int64_t pageIndex, const PdfContentBudget& budget)
{
    return std::move(detail::readPageContent(document, pageIndex, budget).text);
}

PdfTextPage::PdfTextPage(std::vector<PdfTextCharacter> characters, std::vector<PdfTextObject> objects, std::vector<PdfTextPageFont> fonts)
    : characters_(std::move(characters)), objects_(std::move(objects)), fonts_(std::move(fonts))
{
}

// Gives null for an index out of range and for a character that belongs to no text object. The
// pointer leads into this page's own list.
const PdfTextObject* PdfTextPage::textObjectOf(std::size_t character) const
{
    if (character >= characters_.size() || !characters_[character].textObject) {
        return nullptr;
    }
    return &objects_[*characters_[character].textObject];
}

PdfMatrix PdfTextPage::matrixOf(std::size_t character) const
{
    if (character >= characters_.size()) {
        return PdfMatrix::identity();
    }
    const PdfPoint& origin = characters_[character].origin;
    const PdfTextObject* object = textObjectOf(character);
    if (!object) {
        return { 1, 0, 0, 1, origin.x, origin.y };
    }
    const PdfMatrix& m = object->matrix;
    // Scale and slant come from the text object and the position from the character, so each
    // character has its own matrix.
    return { m.a(), m.b(), m.c(), m.d(), origin.x, origin.y };
}

std::string PdfTextPage::text() const { return text(0, characters_.size()); }

std::string PdfTextPage::text(std::size_t start, std::size_t length) const
{
    std::string out;
    // Clamping length to what remains avoids overflow when it is huge. With 10 characters, start 7
    // and length 50 give end 10; start 12 gives end 12, and the loop does not run.
    const std::size_t end = start + std::min(length, characters_.size() - std::min(start, characters_.size()));
    for (std::size_t i = start; i < end; ++i) {
        detail::appendUtf8(out, characters_[i].unicode);
    }
    return out;
}

// "ab cd" gives three fragments, as start and length: (0, 2), (2, 1) for the space, and (3, 2).
// Line breaks belong to no fragment, so the ranges can have gaps.
std::vector<PdfTextFragment> PdfTextPage::fragments() const
{
    std::vector<PdfTextFragment> fragments;
    std::optional<PdfTextFragment> current;
    bool strongSeen = false;
    const auto close = [&]() {
        if (current) {
            fragments.push_back(*current);
            current.reset();
        }
    };
    for (std::size_t i = 0; i < characters_.size(); ++i) {
        const PdfTextCharacter& c = characters_[i];
        if (isLineBreak(c.unicode)) {
            close();
            continue;
        }
        const bool space = isSpace(c.unicode);
        if (current && current->whiteSpace != space) {
            close();
        }
        if (!current) {
            current = PdfTextFragment { i, 0, c.box, PdfTextFlow::undetermined, space };
            strongSeen = false;
        }
        ++current->length;
        // Generated characters count towards the length but do not widen the bounds.
        if (!c.generated) {
            const PdfRect& b = current->bounds;
            current->bounds = { std::min(b.left, c.box.left), std::min(b.bottom, c.box.bottom), std::max(b.right, c.box.right),
                std::max(b.top, c.box.top) };
        }
        const PdfTextObject* object = textObjectOf(i);
        // A vertical font settles the direction regardless of what earlier characters suggested.
        if (object && fonts_[object->font].vertical) {
            current->direction = PdfTextFlow::vertical;
        } else if (!strongSeen && object) {
            const PdfMatrix& m = object->matrix;
            // A baseline closer to vertical than to horizontal reads as vertical text.
            if (std::abs(m.b()) > std::abs(m.a())) {
                current->direction = PdfTextFlow::vertical;
                strongSeen = true;
            } else if (isRightToLeft(c.unicode)) {
                current->direction = PdfTextFlow::rightToLeft;
                strongSeen = true;
            } else if (isLetterOrDigit(c.unicode)) {
                current->direction = PdfTextFlow::leftToRight;
                strongSeen = true;
            }
        }
    }
    // The last fragment has no following break or change to close it.
    close();
    return fragments;
}

} // namespace pdf
