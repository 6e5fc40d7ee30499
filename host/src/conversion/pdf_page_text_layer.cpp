/*
 * Turns the engine's characters into searchable page text and answers look-ups by unit, range or
 * point. read() and of() convert boxes and attributes and hand the characters to the constructor,
 * which builds the text, the maps between characters and UTF-16 units, and the vertical bands.
 * Nothing changes after that, so the indices kept in these tables stay valid. A point goes through
 * characterAt() to a character and is widened to a word; words and ranges both get their text and
 * bounds from selectionOf().
 */
#include "conversion/pdf_page_text_layer.h"

#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_text_page.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace host {
namespace {

constexpr std::size_t maxBands = 256;
// A box over more bands than this is checked for every point instead of being listed in each.
constexpr std::size_t maxBandsPerBox = 8;

// A single infinite or NaN edge would spoil the page's extent, the band numbers and the united
// bounds, so all four are tested.
bool finiteBox(const pdf::PdfRect& r)
{
    return std::isfinite(r.left) && std::isfinite(r.bottom) && std::isfinite(r.right) && std::isfinite(r.top);
}

// Code points that are not characters (surrogates, beyond U+10FFFF) read as U+FFFD, one unit.
void appendCodePoint(QString& text, char32_t unicode)
{
    if (unicode < 0x10000 && !QChar::isSurrogate(unicode)) {
        text += QChar(static_cast<char16_t>(unicode));
    } else if (unicode <= 0x10FFFF && !QChar::isSurrogate(unicode)) {
        // U+1F600, for example, becomes the two units D83D and DE00.
        text += QChar(QChar::highSurrogate(unicode));
        text += QChar(QChar::lowSurrogate(unicode));
    } else {
        text += QChar(QChar::ReplacementCharacter);
    }
}

bool isSpaceCodePoint(char32_t unicode) { return unicode <= 0x10FFFF && QChar::isSpace(unicode); }

// The font of each font resource, its size left for each show operation.
std::vector<FontSpec> fontsOf(const pdf::PdfTextPage& text)
{
    std::vector<FontSpec> fonts;
    fonts.reserve(text.fonts().size());
    for (const pdf::PdfTextPageFont& font : text.fonts()) {
        fonts.push_back({QString::fromStdString(font.family), QString::fromStdString(font.baseName), 0, font.weight >= 600, font.italic});
    }
    return fonts;
}

TextAttributes attributesOfObject(const std::vector<FontSpec>& fonts, const pdf::PdfTextObject& object)
{
    const pdf::PdfMatrix& m = object.matrix;
    TextAttributes attributes;
    attributes.font = fonts[object.font];
    // The length of the matrix's vertical column gives the scale even for turned text: size 12
    // under (0, 2, -2, 0) has hypot(-2, 0) = 2 and is drawn at 24. A negative size mirrors the
    // glyphs but is no smaller, hence the absolute value.
    attributes.font->size = std::abs(object.fontSize) * std::hypot(m.c(), m.d());
    // A pattern fill already reads as black with the fill's alpha.
    attributes.color = QColor(object.fill.red, object.fill.green, object.fill.blue);
    return attributes;
}

} // namespace

PdfPageTextLayer PdfPageTextLayer::read(pdf::PdfDocument& document, std::int64_t pageIndex)
{
    const PageSpace space = PageSpace::of(*document.page(pageIndex));
    return of(pdf::PdfTextPage::of(document, pageIndex), space);
}

PdfPageTextLayer PdfPageTextLayer::of(const pdf::PdfTextPage& text, const PageSpace& space)
{
    const std::vector<FontSpec> fonts = fontsOf(text);
    // Worked out once for each show operation and then copied to its characters.
    std::vector<TextAttributes> objectAttributes;
    objectAttributes.reserve(text.textObjects().size());
    for (const pdf::PdfTextObject& object : text.textObjects()) {
        objectAttributes.push_back(attributesOfObject(fonts, object));
    }
    std::vector<Character> characters;
    characters.reserve(text.characters().size());
    for (const pdf::PdfTextCharacter& c : text.characters()) {
        Character character{c.unicode, space.fromUserSpace(c.box), c.generated, {}};
        if (c.textObject && *c.textObject < objectAttributes.size()) {
            character.attributes = objectAttributes[*c.textObject];
        } else if (!characters.empty()) {
            // Inheriting keeps an inferred space in the run before it. With no character before
            // it, the default attributes stay.
            character.attributes = characters.back().attributes;
        }
        characters.push_back(std::move(character));
    }
    return PdfPageTextLayer(std::move(characters));
}

// firstUnit_ and whiteSpace_ get one entry per character, and characterOfUnit_ one per UTF-16
// unit. The other methods index them without further checks, so they must be filled together.
PdfPageTextLayer::PdfPageTextLayer(std::vector<Character> characters) : characters_(std::move(characters))
{
    firstUnit_.reserve(characters_.size());
    whiteSpace_.reserve(characters_.size());
    QString pending;
    const TextAttributes* pendingAttributes = nullptr;
    for (std::size_t i = 0; i < characters_.size(); ++i) {
        const Character& c = characters_[i];
        // Characters are gathered while their attributes stay the same and appended as one run.
        if (pendingAttributes && *pendingAttributes != c.attributes) {
            text_.append(pending, *pendingAttributes);
            pending.clear();
        }
        const qsizetype before = pending.size();
        appendCodePoint(pending, c.unicode);
        firstUnit_.push_back(static_cast<qsizetype>(characterOfUnit_.size()));
        // The growth of `pending` is the character's one or two units. For "a", U+1F600, "b",
        // firstUnit_ becomes 0, 1, 3 and characterOfUnit_ becomes 0, 1, 1, 2.
        characterOfUnit_.insert(characterOfUnit_.end(), static_cast<std::size_t>(pending.size() - before), i);
        whiteSpace_.push_back(c.generated || isSpaceCodePoint(c.unicode));
        // Points into characters_, which must not be resized during this loop.
        pendingAttributes = &c.attributes;
    }
    if (pendingAttributes) {
        // The last run has no change of attributes after it to flush it; an empty layer has no run
        // at all.
        text_.append(pending, *pendingAttributes);
    }
    indexBands();
}

// The first pass finds the vertical extent of the usable boxes, the second files each one under
// its bands. Generated characters and boxes without height are left out of both, so a point never
// finds them.
void PdfPageTextLayer::indexBands()
{
    double bottom = std::numeric_limits<double>::infinity();
    double top = -std::numeric_limits<double>::infinity();
    for (const Character& c : characters_) {
        if (!c.generated && finiteBox(c.box) && c.box.height() > 0) {
            bottom = std::min(bottom, c.box.bottom);
            top = std::max(top, c.box.top);
        }
    }
    // Without a usable box the bounds are still infinite and reversed. bands_ stays empty, which
    // characterAt() takes as nothing to find.
    if (!(bottom < top)) {
        return;
    }
    // About 16 characters per band: 800 characters give 50 bands, and from 4096 on the limit of
    // 256 holds.
    const std::size_t count = std::clamp<std::size_t>(characters_.size() / 16, 1, maxBands);
    bandBottom_ = bottom;
    bandHeight_ = (top - bottom) / static_cast<double>(count);
    bands_.assign(count, {});
    const auto bandOf = [&](double y) {
        const double band = std::floor((y - bandBottom_) / bandHeight_);
        // For an extent of 0 to 800 in 50 bands of 16 points, y = 100 falls in band 6. The top
        // edge itself computes to 50, one past the end, and is clamped to 49.
        return static_cast<std::size_t>(std::clamp(band, 0.0, static_cast<double>(count - 1)));
    };
    for (std::size_t i = 0; i < characters_.size(); ++i) {
        const Character& c = characters_[i];
        if (c.generated || !finiteBox(c.box) || !(c.box.height() > 0)) {
            continue;
        }
        const std::size_t first = bandOf(c.box.bottom);
        const std::size_t last = bandOf(c.box.top);
        // Bands 3 to 10 are eight and are listed; 3 to 11 are nine and make the character a tall
        // one.
        if (last - first >= maxBandsPerBox) {
            tallCharacters_.push_back(i);
            continue;
        }
        // Listed in every band it touches, so a look-up needs just the point's own band.
        for (std::size_t band = first; band <= last; ++band) {
            bands_[band].push_back(i);
        }
    }
}

bool PdfPageTextLayer::isWhiteSpace(std::size_t character) const { return whiteSpace_[character]; }

pdf::PdfRect PdfPageTextLayer::characterBounds(qsizetype index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= characterOfUnit_.size()) {
        return {};
    }
    return characters_[characterOfUnit_[static_cast<std::size_t>(index)]].box;
}

// A box that holds the point beats any near one, whichever list is read first.
std::optional<std::size_t> PdfPageTextLayer::characterAt(pdf::PdfPoint point) const
{
    if (bands_.empty() || !std::isfinite(point.x) || !std::isfinite(point.y)) {
        return std::nullopt;
    }
    const double band = std::floor((point.y - bandBottom_) / bandHeight_);
    if (band < 0 || band >= static_cast<double>(bands_.size())) {
        // Outside every box's height, unless one of the tall ones reaches there.
        if (tallCharacters_.empty()) {
            return std::nullopt;
        }
    }
    const std::vector<std::size_t>* lists[] = {&tallCharacters_, nullptr};
    if (band >= 0 && band < static_cast<double>(bands_.size())) {
        lists[1] = &bands_[static_cast<std::size_t>(band)];
    }
    std::optional<std::size_t> hit;
    std::optional<std::size_t> nearest;
    double nearestDistance = 0;
    for (const auto* list : lists) {
        if (!list) {
            continue;
        }
        for (const std::size_t i : *list) {
            const pdf::PdfRect& box = characters_[i].box;
            if (containsPoint(box, point)) {
                // Where boxes overlap, the earliest character in content order wins.
                hit = hit ? std::min(*hit, i) : i;
                continue;
            }
            // White space can be hit but never be the nearest, so a point on a drawn space gives
            // no word instead of a neighbouring one.
            if (hit || isWhiteSpace(i) || !(box.bottom <= point.y && point.y < box.top)) {
                continue;
            }
            const double distance = point.x < box.left ? box.left - point.x : point.x - box.right;
            // Beside a box 10 high that ends at x = 100, a point at 104 still counts and one at
            // 106 does not.
            if (distance > 0.5 * box.height()) {
                continue;
            }
            // Equal distances go to the lower index, so the result does not depend on the order of
            // the lists.
            if (!nearest || distance < nearestDistance || (distance == nearestDistance && i < *nearest)) {
                nearest = i;
                nearestDistance = distance;
            }
        }
    }
    return hit ? hit : nearest;
}

std::optional<TextSelection> PdfPageTextLayer::wordAt(pdf::PdfPoint point) const
{
    const auto at = characterAt(point);
    if (!at || isWhiteSpace(*at)) {
        return std::nullopt;
    }
    std::size_t first = *at;
    std::size_t last = *at;
    // Neighbours are taken in content order, not by position, so a word split over two lines stays
    // whole unless white space was inferred between them.
    while (first > 0 && !isWhiteSpace(first - 1)) {
        --first;
    }
    while (last + 1 < characters_.size() && !isWhiteSpace(last + 1)) {
        ++last;
    }
    return selectionOf(first, last);
}

std::optional<TextSelection> PdfPageTextLayer::selection(qsizetype location, qsizetype length) const
{
    // Subtracting avoids the overflow that location + length could cause; a location past the end
    // leaves a negative remainder and is refused too.
    if (location < 0 || length <= 0 || length > text_.length() - location) {
        return std::nullopt;
    }
    // The bounds cover whole characters even when the range cuts a surrogate pair.
    TextSelection selection = selectionOf(characterOfUnit_[static_cast<std::size_t>(location)],
                                          characterOfUnit_[static_cast<std::size_t>(location + length - 1)]);
    // A range may start or end inside a surrogate pair; the string is exactly the range asked for.
    selection.location = location;
    selection.length = length;
    selection.string = text_.string().mid(location, length);
    selection.attributes = *text_.attributesAt(location);
    return selection;
}

TextSelection PdfPageTextLayer::selectionOf(std::size_t first, std::size_t last) const
{
    TextSelection selection;
    selection.location = firstUnit_[first];
    // The next character's first unit ends the selection, which keeps both units of a final
    // surrogate pair.
    const qsizetype end = last + 1 < firstUnit_.size() ? firstUnit_[last + 1] : text_.length();
    selection.length = end - selection.location;
    selection.string = text_.string().mid(selection.location, selection.length);
    selection.attributes = characters_[first].attributes;
    // Left unset so that the first drawn box is taken as it is, not united with a default
    // rectangle.
    std::optional<pdf::PdfRect> bounds;
    for (std::size_t i = first; i <= last; ++i) {
        const Character& c = characters_[i];
        if (!c.generated && finiteBox(c.box)) {
            bounds = bounds ? unite(*bounds, c.box) : c.box;
        }
    }
    selection.bounds = bounds.value_or(pdf::PdfRect{});
    return selection;
}

} // namespace host
