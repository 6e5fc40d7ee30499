/*
 * Turns the characters of a page's text layer into placed pieces with a font and colour, then into
 * lines. positionedText walks the characters, asks the layer for the word under each one not yet
 * covered, and picks a font from the content's placements through nearestFont and readableFont. A
 * word that spans distant columns goes through separateDistantCharacters, which repeats the font
 * choice for each part. Both routes clean the text with portablePdfText and leave through
 * groupIntoLines. Nothing is kept between calls; the skipping of repeated words lives in local
 * state of positionedText.
 */
#include "conversion/positioned_text.h"

#include "conversion/page_space.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_set>

namespace host {
namespace {

// The private-use bullet that symbol fonts map their bullet to.
constexpr char16_t privateBullet = 0xF0B7;

bool finite(double value) { return std::isfinite(value); }

// An absent or invalid colour gives the fallback as it is; a valid one in another colour model,
// such as CMYK, is converted to RGB.
QColor deviceRgb(const std::optional<QColor>& color, const QColor& fallback)
{
    return color && color->isValid() ? color->toRgb() : fallback;
}

// The attributes of a piece: its font and colour, and the family of the placement it was set in
// unless that is a symbol font (whose family names no font a reader could use for the text).
TextAttributes pieceAttributes(const FontSpec& font, const QColor& color, const std::optional<FontPlacement>& placement,
                               const InstalledFonts& fonts)
{
    TextAttributes attributes{font, color, std::nullopt};
    if (placement) {
        const QString family = placement->family(fonts);
        // The word is looked for anywhere in the name and in any letter case, so a family such as
        // "Segoe UI Symbol" leaves originalFontFamily unset too.
        if (!family.contains(QLatin1String("Symbol"), Qt::CaseInsensitive)) {
            attributes.originalFontFamily = family;
        }
    }
    return attributes;
}

// The word's identity on the page: its place and width to a tenth of a point and its text.
QString wordKey(const pdf::PdfRect& bounds, const QString& text)
{
    // Rounding absorbs small differences between two drawings of one word: left edges of 71.96 and
    // 72.04 both give 720. The height is not part of the key.
    const auto tenths = [](double value) { return QString::number(static_cast<qint64>(std::llround(value * 10))); };
    return tenths(bounds.left) + u':' + tenths(bounds.bottom) + u':' + tenths(bounds.width()) + u':' + text;
}

} // namespace

std::optional<FontPlacement> nearestFont(const pdf::PdfRect& rect, const std::vector<FontPlacement>& placements)
{
    const FontPlacement* best = nullptr;
    for (const FontPlacement& placement : placements) {
        const pdf::PdfPoint& o = placement.origin;
        // For a box with left 100, bottom 700 and top 712, origins count from y 697 to 715 and up
        // to x 103. Of origins at x 40, 98 and 110 on that line, 98 wins. The strict comparison
        // keeps the first of two equal ones, and an origin with a NaN coordinate fails the tests.
        if (o.y >= rect.bottom - 3 && o.y <= rect.top + 3 && o.x <= rect.left + 3 && (!best || o.x > best->origin.x)) {
            best = &placement;
        }
    }
    return best ? std::optional(*best) : std::nullopt;
}

FontSpec readableFont(const std::optional<FontSpec>& textLayerFont, const std::optional<FontPlacement>& placement,
                      const InstalledFonts& fonts)
{
    double size = placement ? placement->size : textLayerFont ? textLayerFont->size : 10;
    // This must come before the clamp, which would let NaN through because its comparisons with
    // NaN are false.
    if (!finite(size)) {
        size = 10;
    }
    size = std::clamp(size, 1.0, 200.0);
    if (placement) {
        if (auto font = fonts.named(placement->name, size)) {
            return *font;
        }
        // The lookup by family below does not pass the weight, so it is read from the placement's
        // name and put back with withBoldTrait.
        const bool bold = placement->name.contains(QLatin1String("Bold"), Qt::CaseInsensitive);
        if (auto font = fonts.named(placement->family(fonts), size)) {
            return bold ? fonts.withBoldTrait(*font) : *font;
        }
        // Italic matters just for the Arial fallback. A name with both words, such as
        // "Some-BoldItalic", ends at Arial-BoldMT because bold is tested first.
        const bool italic = placement->name.contains(QLatin1String("Italic"), Qt::CaseInsensitive);
        const QString arial = bold ? QStringLiteral("Arial-BoldMT") : italic ? QStringLiteral("Arial-ItalicMT") : QStringLiteral("Arial");
        return fonts.named(arial, size).value_or(InstalledFonts::systemFont(size));
    }
    if (!textLayerFont) {
        // With neither a placement nor a layer font the size is still the default of 10 from
        // above.
        return InstalledFonts::systemFont(size);
    }
    // A name starting with "." is a platform's private font, which no document can name.
    const auto font = textLayerFont->postScriptName.startsWith(u'.')
                          ? fonts.named(QStringLiteral("Helvetica"), size)
                          : fonts.matching(textLayerFont->family, textLayerFont->bold, textLayerFont->italic, size);
    return font.value_or(InstalledFonts::systemFont(size));
}

QString portablePdfText(const QString& text)
{
    static const std::pair<char16_t, const char*> replacements[] = {
        {privateBullet, "\u2022"}, {0xFB00, "ff"}, {0xFB01, "fi"}, {0xFB02, "fl"},
        {0xFB03, "ffi"},           {0xFB04, "ffl"}, {0xFB05, "st"}, {0xFB06, "st"},
    };
    // Text without these characters is returned unchanged, which spares the eight replacement
    // passes.
    const bool replaced = std::any_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() == privateBullet || (c.unicode() >= 0xFB00 && c.unicode() <= 0xFB06);
    });
    if (!replaced) {
        return text;
    }
    QString out = text;
    for (const auto& [from, to] : replacements) {
        // One unit can become two or three, so "office" written with the ffi ligature grows from 4
        // units to 6. Offsets into the text layer no longer fit the result.
        out.replace(QChar(from), QString::fromUtf8(to));
    }
    return out;
}

std::vector<TextLine> positionedText(const PageTextLayer& layer, const std::vector<FontPlacement>& placements,
                                     const InstalledFonts& fonts)
{
    const StyledText& pageText = layer.text();
    if (pageText.isEmpty()) {
        return {};
    }
    std::unordered_set<QString> seen;
    std::vector<TextPiece> pieces;
    // Bounds of the word found last. Characters inside it need no lookup of their own.
    std::optional<pdf::PdfRect> lastWord;
    const qsizetype count = layer.characterCount();
    for (qsizetype i = 0; i < count; ++i) {
        const pdf::PdfRect box = layer.characterBounds(i);
        if (!finite(box.left) || !finite(midY(box)) || !hasArea(box)) {
            continue;
        }
        // The probe stays near the left edge, at most 2 points in: a character 3 points wide is
        // probed at 1.5, one 12 points wide at 2.
        const pdf::PdfPoint probe{box.left + std::min(0.5 * box.width(), 2.0), midY(box)};
        // The margin of 0.2 catches characters whose boxes stick out slightly from the word's
        // bounds.
        if (lastWord && containsPoint(grownBy(*lastWord, 0.2), probe)) {
            continue;
        }
        const auto word = layer.wordAt(probe);
        if (!word) {
            continue;
        }
        const QString raw = word->string.trimmed();
        if (raw.isEmpty()) {
            continue;
        }
        const QString text = portablePdfText(raw);
        const pdf::PdfRect& bounds = word->bounds;
        if (!finite(bounds.left) || !finite(bounds.top) || !hasArea(bounds)) {
            continue;
        }
        // Set before the check for repeats, so that the remaining characters of a repeated word
        // are skipped as well.
        lastWord = bounds;
        if (!seen.insert(wordKey(bounds, text)).second) {
            continue;
        }
        // The layer's character count may exceed the length of its text, so the index is held to
        // the last unit. The early return for empty text keeps it from going below zero.
        const qsizetype at = std::min(i, pageText.length() - 1);
        const std::optional<FontSpec> layerFont = word->attributes.font ? word->attributes.font : pageText.fontAt(at);
        const std::optional<QColor> layerColor = word->attributes.color ? word->attributes.color : pageText.colorAt(at);
        const auto placement = nearestFont(bounds, placements);
        FontSpec font;
        // The test reads raw, because text already has the bullet replaced by U+2022. Such a word
        // takes Arial instead of the font of its placement.
        if (raw.contains(QChar(privateBullet))) {
            const double size = placement ? placement->size : 10;
            font = fonts.named(QStringLiteral("Arial"), size).value_or(InstalledFonts::systemFont(10));
        } else {
            font = readableFont(layerFont, placement, fonts);
        }
        const QColor color = deviceRgb(layerColor, Qt::black);
        // A successful split replaces the whole word; otherwise the word goes in as one piece
        // below. Repeats were dropped before this point, so their parts are not added twice.
        if (auto split = separateDistantCharacters(*word, layer, placements, font, color, fonts)) {
            std::move(split->begin(), split->end(), std::back_inserter(pieces));
            continue;
        }
        pieces.push_back({StyledText(text, pieceAttributes(font, color, placement, fonts)), bounds});
    }
    return groupIntoLines(std::move(pieces));
}

std::optional<std::vector<TextPiece>> separateDistantCharacters(const TextSelection& word, const PageTextLayer& layer,
                                                                const std::vector<FontPlacement>& placements,
                                                                const FontSpec& fallbackFont, const QColor& fallbackColor,
                                                                const InstalledFonts& fonts)
{
    // The range check keeps the selections below within the layer's characters.
    if (word.length < 3 || word.length > 100 || word.location < 0 || word.location + word.length > layer.characterCount()) {
        return std::nullopt;
    }
    // A 12-point font gives a limit of 24 points, an 8-point font 18 rather than 16.
    const double gapLimit = std::max(2 * fallbackFont.size, 18.0);
    struct Group {
        qsizetype first = 0;
        qsizetype last = 0;
        std::optional<pdf::PdfRect> bounds;
    };
    std::vector<Group> groups;
    std::optional<Group> group;
    std::optional<pdf::PdfRect> lastCharacter;
    // Ends the open group, if there is one; the next usable character then starts a new one.
    const auto close = [&] {
        if (group) {
            groups.push_back(*group);
            group.reset();
        }
    };
    for (qsizetype k = word.location; k < word.location + word.length; ++k) {
        const auto character = layer.selection(k, 1);
        if (!character) {
            continue;
        }
        const pdf::PdfRect& box = character->bounds;
        if (!finite(box.left) || !finite(box.width()) || !hasArea(box)) {
            continue;
        }
        const bool blank = character->string.trimmed().isEmpty();
        // The wide blank belongs to neither group. Forgetting the last character keeps the same
        // gap from being measured again at the next one.
        if (blank && box.width() > gapLimit) {
            close();
            lastCharacter.reset();
            continue;
        }
        // A character that starts to the left of the last one's right edge gives a negative gap
        // and stays in the group.
        if (lastCharacter && box.left - lastCharacter->right > gapLimit && group) {
            close();
        }
        if (!group) {
            group = Group{k, k, box};
        } else {
            group->last = k;
            group->bounds = unite(*group->bounds, box);
        }
        // Blanks join the group but do not move the point the gap is measured from, so narrow ones
        // add up. With a limit of 24, three blanks of 10 points after a letter ending at 100 put
        // the next letter at 130, and the gap of 30 starts a new group.
        if (!blank) {
            lastCharacter = box;
        }
    }
    close();
    if (groups.size() < 2) {
        return std::nullopt;
    }
    std::vector<TextPiece> pieces;
    for (const Group& g : groups) {
        // Read again as one range, so characters the loop skipped for unusable boxes are still
        // part of the text when they lie between the group's ends.
        const auto selection = layer.selection(g.first, g.last - g.first + 1);
        const QString text = selection ? selection->string.trimmed() : QString();
        // One unusable group cancels the whole split. The caller then keeps the word in one piece
        // instead of losing part of it.
        if (text.isEmpty() || !g.bounds || !hasArea(*g.bounds)) {
            return std::nullopt;
        }
        const auto placement = nearestFont(*g.bounds, placements);
        // The font is chosen anew for each group, so columns set in different fonts keep their
        // own. The word's font stands in where the selection reports none.
        const FontSpec font = readableFont(selection->attributes.font.value_or(fallbackFont), placement, fonts);
        const QColor color = deviceRgb(selection->attributes.color, fallbackColor);
        pieces.push_back({StyledText(portablePdfText(text), pieceAttributes(font, color, placement, fonts)), *g.bounds});
    }
    return pieces;
}

} // namespace host
