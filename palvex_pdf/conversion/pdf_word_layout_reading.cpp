/*
 * Reads one PDF page into lines and styled runs, and refuses the page with an exception when its
 * text could not be reproduced faithfully. Page rotation and size are checked first. The
 * characters are then grouped into lines by position, text object and style, with coordinates
 * moved so that the lower-left corner of the crop box is zero. Last, the page's text objects are
 * tested against that box and their clipping paths, in the page's own coordinates. A failure in
 * any step rejects the whole page; features outside the supported set and damaged or oversized
 * input raise different exception types.
 */
#include "palvex_pdf/conversion/pdf_word_layout_reading.h"

#include "palvex_pdf/core/errors.h"

#include <pdf_document/pdf_page.h>

#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

namespace app::detail {

namespace {

constexpr std::size_t kMaxPageCharacters = 60'000;
// Counted in UTF-16 code units, before ligatures are spelled out.
constexpr qsizetype kMaxLineCharacters = 2'048;
constexpr std::size_t kMaxClipSegments = 100'000;
constexpr std::size_t kMaxClipPathsPerLevel = 32;
// Slack for text that touches the edge of its clip. The smaller value below it decides whether the
// edges of a path are straight and whether its ends meet.
constexpr double kClipTolerance = 0.001;
constexpr double kEdgeTolerance = 0.00001;
// 22 inches: the largest page side Word accepts.
constexpr double kMaxPageSide = 1584;

// String literals live as long as the program, so a ClipVerdict can keep a plain pointer to one of
// these messages.
const char* const kNotVerified = "The PDF clipping geometry could not be verified";
const char* const kNotRectangular = "The PDF has a non-rectangular text clip";
const char* const kUnsupportedTransform = "The PDF text clip has an unsupported transform";

[[noreturn]] void unsupported(const char* message) { throw UnsupportedError(QString::fromLatin1(message)); }
[[noreturn]] void damaged(const char* message) { throw FormatException(QString::fromLatin1(message)); }

bool allFinite(std::initializer_list<double> values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Ligatures are one character in the PDF and in the line's length, but Word gets the letters.
QString portableText(char32_t unicode)
{
    switch (unicode) {
    case 0xFB00: return QStringLiteral("ff");
    case 0xFB01: return QStringLiteral("fi");
    case 0xFB02: return QStringLiteral("fl");
    case 0xFB03: return QStringLiteral("ffi");
    case 0xFB04: return QStringLiteral("ffl");
    case 0xFB05:
    case 0xFB06: return QStringLiteral("st");
    // A character above U+FFFF becomes a surrogate pair here, so the result can have two code
    // units.
    default: return QString::fromUcs4(&unicode, 1);
    }
}

bool allWhiteSpace(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// Positions are relative to the lower-left corner of the visible box. The size already includes
// the vertical scale of the matrix, and the text scale is the horizontal scale as a percentage of
// the vertical one.
struct CharacterPlacement {
    pdf::PdfRect rect;
    double originX = 0;
    double originY = 0;
    double size = 0;
    int textScale = 100;
};

// Collects the characters of one line. The caller creates it for a first character and adds that
// at once; for each later character it asks accepts before calling add.
class TextLine {
public:
    // The baseline stays that of the first character. Later characters are compared with it and
    // not with their neighbour, so small shifts cannot add up to a slope.
    TextLine(double baseline, std::size_t object) : baseline_(baseline), lastObject_(object) {}

    [[nodiscard]] bool hasText() const { return hasText_; }

    // Decides whether a character continues the line. Within one text object the limits are
    // generous, since the PDF itself keeps that text together; across objects the style has to
    // match and the limits are much tighter.
    [[nodiscard]] bool accepts(const CharacterPlacement& c, std::size_t object, const PdfWordLayoutFontStyle& style) const
    {
        const double s = c.size;
        // A clear step to the left means a new line or column, even within the same object.
        if (c.originX < lastOriginX_ - 0.5) {
            return false;
        }
        if (object == lastObject_) {
            // At size 10 the baseline may differ by 1 point and the gap may reach 15 points.
            if (std::abs(c.originY - baseline_) > std::max(0.1 * s, 0.8)) {
                return false;
            }
            return c.originX - endX_ <= std::max(1.5 * s, 3.0);
        }
        // The last run exists because a line receives its first character right after it is
        // created. The colour is not compared, so a colour change between objects starts a new run
        // but not a new line.
        const PdfWordLayoutRun& last = runs_.back();
        if (last.fontFamily != style.family || last.bold != style.bold || last.italic != style.italic
            || last.textScale != c.textScale || std::abs(last.fontSize - s) > 0.01) {
            return false;
        }
        if (std::abs(c.originY - baseline_) > std::max(0.02 * s, 0.2)) {
            return false;
        }
        // At size 10 the next object may overlap the previous character by up to 1 point or follow
        // it at up to 2.5 points. A wider gap starts a separate line, which gets a text box of its
        // own and so keeps its position.
        const double gap = c.originX - endX_;
        return gap >= -std::max(0.1 * s, 0.5) && gap <= std::max(0.25 * s, 0.8);
    }

    // Extends the line's bounds and text by one character. Text of the same style goes into the
    // last run; any difference opens a new run.
    void add(char32_t unicode, const CharacterPlacement& c, const PdfWordLayoutFontStyle& style, const pdf::PdfRgba& color,
             std::size_t object)
    {
        if (!startX_) {
            startX_ = c.originX;
        }
        const QString raw = QString::fromUcs4(&unicode, 1);
        length_ += raw.size();
        // An overlong line fails the page; it is not split.
        if (length_ > kMaxLineCharacters) {
            damaged("The PDF text line exceeds the Word limit");
        }
        hasText_ = hasText_ || !allWhiteSpace(raw);
        // Characters without an area, as spaces can be, leave the bounds alone; they still add
        // text and move the end of the line.
        if (c.rect.width() > 0 && c.rect.height() > 0) {
            if (bounds_) {
                bounds_ = pdf::PdfRect{std::min(bounds_->left, c.rect.left), std::min(bounds_->bottom, c.rect.bottom),
                                       std::max(bounds_->right, c.rect.right), std::max(bounds_->top, c.rect.top)};
            } else {
                bounds_ = c.rect;
            }
        }
        const QString text = portableText(unicode);
        if (!runs_.empty()) {
            PdfWordLayoutRun& last = runs_.back();
            // The size must be equal here, while accepts allows a difference of 0.01. Sizes 10 and
            // 10.005 from two objects therefore share a line but form two runs.
            if (last.fontFamily == style.family && last.fontSize == c.size && last.textScale == c.textScale && last.bold == style.bold
                && last.italic == style.italic && last.color == color) {
                last.text += text;
                finishAdd(c, object);
                return;
            }
        }
        runs_.push_back(PdfWordLayoutRun{text, style.family, c.size, c.textScale, color, style.bold, style.italic});
        finishAdd(c, object);
    }

    // If no character had an area, the bounds become a box 1 point wide and as high as the largest
    // size. The writer drops lines whose bounds have no area, so without this the text would be
    // lost.
    [[nodiscard]] PdfWordLayoutText finish() const
    {
        const pdf::PdfRect bounds = bounds_.value_or(pdf::PdfRect{lastOriginX_, baseline_, lastOriginX_ + 1, baseline_ + maxSize_});
        return PdfWordLayoutText{bounds, runs_, baseline_, startX_.value_or(lastOriginX_)};
    }

private:
    // Both ways out of add come through here, because accepts compares the next character with
    // these values.
    void finishAdd(const CharacterPlacement& c, std::size_t object)
    {
        lastOriginX_ = c.originX;
        lastObject_ = object;
        // The end is never left of the character's origin, even when its box is empty or lies
        // further left.
        endX_ = std::max(c.originX, c.rect.right);
        maxSize_ = std::max(maxSize_, c.size);
    }

    double baseline_;
    std::size_t lastObject_;
    std::vector<PdfWordLayoutRun> runs_;
    std::optional<pdf::PdfRect> bounds_;
    std::optional<double> startX_;
    double lastOriginX_ = 0;
    double endX_ = 0;
    double maxSize_ = 0;
    bool hasText_ = false;
    qsizetype length_ = 0;
};

PdfWordLayoutFontStyle styleOfFont(const pdf::PdfTextPageFont& font)
{
    // A name a font dictionary cannot hold (none, or beyond 1,023 bytes) leaves the face unknown.
    if (font.baseName.empty() || font.baseName.size() > 1023) {
        unsupported("The PDF font could not be identified");
    }
    // With the stateless flag, a sequence cut off at the end of the name also counts as an error
    // and is not held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString name = decoder(QByteArrayView(font.baseName.data(), static_cast<qsizetype>(font.baseName.size())));
    if (decoder.hasError()) {
        damaged("The PDF font name is not valid UTF-8");
    }
    return wordLayoutFontStyle(name, font.flags, font.weight);
}

// Reads one character's placement, or fails as the layout cannot place it.
CharacterPlacement placementOf(const pdf::PdfTextPage& text, std::size_t index, const pdf::PdfTextObject& object, pdf::PdfPoint origin)
{
    const pdf::PdfTextCharacter& character = text.characters()[index];
    const pdf::PdfMatrix m = text.matrixOf(index);
    // These are the lengths of the matrix's two axes, that is, the horizontal and the vertical
    // scale.
    const double sx = std::hypot(m.a(), m.b());
    const double sy = std::hypot(m.c(), m.d());
    // Accepts upright text with at most a trace of slant: each off-axis value may be 0.5 percent
    // of its scale. Mirrored text fails because a and d must be positive. The ratio of the scales
    // has to be between 0.5 and 2, which keeps the text scale below between 50 and 200 percent.
    const bool upright = std::isfinite(sx) && std::isfinite(sy) && sx > 0 && sy > 0 && m.a() > 0 && m.d() > 0
        && std::abs(m.b()) <= 0.005 * sx && std::abs(m.c()) <= 0.005 * sy && sx / sy >= 0.5 && sx / sy <= 2;
    if (!upright) {
        unsupported("Transformed PDF text needs another Word engine");
    }
    CharacterPlacement c;
    // With a horizontal scale of 9, a vertical scale of 10 and a font size of 1.2, the text scale
    // is 90 and the effective size 12.
    c.textScale = static_cast<int>(std::lround(100 * sx / sy));
    c.size = object.fontSize * sy;
    if (!std::isfinite(c.size) || c.size < 1 || c.size > 200) {
        unsupported("The PDF text has an unsupported effective size");
    }
    const pdf::PdfRect& box = character.box;
    // A box whose right or top lies before its left or bottom is reduced to zero width or height,
    // and add then ignores it for the bounds.
    c.rect = pdf::PdfRect{box.left - origin.x, box.bottom - origin.y, std::max(box.left, box.right) - origin.x,
                          std::max(box.bottom, box.top) - origin.y};
    c.originX = character.origin.x - origin.x;
    c.originY = character.origin.y - origin.y;
    if (!allFinite({c.rect.left, c.rect.bottom, c.rect.right, c.rect.top, c.originX, c.originY})) {
        damaged("The PDF character coordinates are invalid");
    }
    return c;
}

// Allows scaling and moving only, so a rectangle stays parallel to the page edges. The off-axis
// limit is absolute and far smaller than the one in placementOf.
bool supportedTransform(const pdf::PdfMatrix& m)
{
    return allFinite({m.a(), m.b(), m.c(), m.d(), m.e(), m.f()}) && m.a() > 0 && m.d() > 0 && std::abs(m.b()) <= 0.000001
        && std::abs(m.c()) <= 0.000001;
}

// The page model has no place for a clip, so text that is partly cut off in the PDF would appear
// in full in Word. Such text is refused, with a thousandth of a point allowed on each side.
void verifyInside(const pdf::PdfRect& object, const pdf::PdfRect& clip)
{
    if (!allFinite({object.left, object.bottom, object.right, object.top, clip.left, clip.bottom, clip.right, clip.top})) {
        unsupported(kNotVerified);
    }
    if (!(object.left >= clip.left - kClipTolerance && object.bottom >= clip.bottom - kClipTolerance
          && object.right <= clip.right + kClipTolerance && object.top <= clip.top + kClipTolerance)) {
        unsupported("The PDF text is partly outside its clipping rectangle");
    }
}

// What one clipping path is: a plain rectangle, or the reason it is not. Paths are shared by every
// object drawn under them, so each is judged once per page.
struct ClipVerdict {
    // Exactly one of the two members is set, so the rectangle may be read once failure is known to
    // be null.
    std::optional<pdf::PdfRect> rectangle;
    const char* failure = nullptr;
};

class ClipJudge {
public:
    // Looks a path up by its address, so the paths must stay alive as long as the judge. The
    // returned reference remains valid when the map grows, as an unordered_map does not move its
    // elements.
    const ClipVerdict& judge(const pdf::PdfClipPath& path)
    {
        const auto known = verdicts_.find(&path);
        if (known != verdicts_.end()) {
            return known->second;
        }
        return verdicts_.emplace(&path, read(path)).first->second;
    }

private:
    // Accepts only a closed, axis-parallel rectangle with an area. Each check narrows what the
    // next one has to handle, and the first failure becomes the stored verdict.
    ClipVerdict read(const pdf::PdfClipPath& path)
    {
        if (path.text) {
            return {std::nullopt, kNotRectangular};
        }
        const std::size_t n = path.segments.size();
        // The total covers all distinct paths judged for the page and is checked before this
        // path's points are looked at.
        segments_ += n;
        if (segments_ > kMaxClipSegments) {
            return {std::nullopt, kNotVerified};
        }
        // A rectangle has four points with the last segment closing the path, or five when the
        // start is repeated at the end.
        if (n != 4 && n != 5) {
            return {std::nullopt, kNotRectangular};
        }
        std::vector<pdf::PdfPoint> points;
        for (std::size_t j = 0; j < n; ++j) {
            const pdf::PdfPathSegment& segment = path.segments[j];
            if (!allFinite({segment.point.x, segment.point.y})) {
                return {std::nullopt, kNotVerified};
            }
            const pdf::PdfPathSegmentKind expected = j == 0 ? pdf::PdfPathSegmentKind::move : pdf::PdfPathSegmentKind::line;
            // The path has to be one move followed by lines, and only its last segment may close
            // it, which excludes curves and paths of several pieces.
            if (segment.kind != expected || segment.closes != (j + 1 == n)) {
                return {std::nullopt, kNotRectangular};
            }
            points.push_back(segment.point);
        }
        if (n == 5) {
            if (std::abs(points[4].x - points[0].x) > kEdgeTolerance || std::abs(points[4].y - points[0].y) > kEdgeTolerance) {
                return {std::nullopt, kNotRectangular};
            }
            // The repeated start has done its part, and the checks below expect exactly four
            // points.
            points.pop_back();
        }
        for (std::size_t k = 0; k < 4; ++k) {
            const pdf::PdfPoint& p = points[k];
            const pdf::PdfPoint& q = points[(k + 1) % 4];
            const bool horizontal = std::abs(q.y - p.y) <= kEdgeTolerance;
            const bool vertical = std::abs(q.x - p.x) <= kEdgeTolerance;
            // Equal values mean either a slanted edge, where both are false, or an edge without
            // length, where both are true.
            if (horizontal == vertical) {
                return {std::nullopt, kNotRectangular};
            }
        }
        const auto [minX, maxX] = std::minmax({points[0].x, points[1].x, points[2].x, points[3].x});
        const auto [minY, maxY] = std::minmax({points[0].y, points[1].y, points[2].y, points[3].y});
        if (minX == maxX || minY == maxY) {
            return {std::nullopt, kNotRectangular};
        }
        // Straight edges alone do not prove a rectangle. The path (0,0), (10,0), (10,5), (10,0)
        // has only straight edges, and each point is a corner of its outline, but (10,0) appears
        // twice and the fourth corner is absent.
        for (std::size_t k = 0; k < 4; ++k) {
            const pdf::PdfPoint& p = points[k];
            const bool corner = (p.x == minX || p.x == maxX) && (p.y == minY || p.y == maxY);
            const bool distinct = std::none_of(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(k),
                                               [&](const pdf::PdfPoint& other) { return other == p; });
            if (!corner || !distinct) {
                return {std::nullopt, kNotRectangular};
            }
        }
        return {pdf::PdfRect{minX, minY, maxX, maxY}, nullptr};
    }

    std::unordered_map<const pdf::PdfClipPath*, ClipVerdict> verdicts_;
    std::size_t segments_ = 0;
};

} // namespace

// Derives a Word family and style from a PDF font name. "ABCDEF+Arial-BoldMT" loses its tag, is
// found bold, and has "Bold" with the hyphen and the "MT" cut off, which leaves "Arial".
PdfWordLayoutFontStyle wordLayoutFontStyle(const QString& pdfName, std::int64_t flags, int weight)
{
    QString name = pdfName;
    // A PDF that embeds only part of a font puts six capital letters and a plus sign before its
    // name.
    const bool subsetTag = name.size() >= 7 && name[6] == QLatin1Char('+')
        && std::all_of(name.begin(), name.begin() + 6, [](QChar c) { return c >= QLatin1Char('A') && c <= QLatin1Char('Z'); });
    if (subsetTag) {
        name.remove(0, 7);
    }
    const QString lower = name.toLower();
    const auto containsAny = [&](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(), [&](const char* w) { return lower.contains(QLatin1String(w)); });
    };
    PdfWordLayoutFontStyle style;
    // Any one sign is enough: the weight, the flag or a word in the name. The words are searched
    // before the suffix is cut off, so the style survives the shortening.
    style.bold = weight > 599 || (flags & 0x40000) != 0 || containsAny({"bold", "black", "heavy", "demi"});
    style.italic = (flags & 0x40) != 0 || containsAny({"italic", "oblique"});

    // One style suffix, after an optional "-" or "," and before an optional "MT", any case.
    static const char* const suffixes[] = {"bolditalic", "boldoblique", "semibold", "bold", "italic", "oblique", "regular",
                                           "roman",      "medium",      "light",    "black", "heavy", "demi"};
    const auto withoutSuffix = [&](qsizetype end) -> std::optional<qsizetype> {
        // The first match wins, so the longer suffixes have to stand before the shorter ones they
        // end with. If "italic" came before "bolditalic", "Foo-BoldItalic" would keep the family
        // "Foo-Bold".
        for (const char* suffix : suffixes) {
            const QLatin1String s(suffix);
            if (QStringView(lower).left(end).endsWith(s)) {
                qsizetype cut = end - s.size();
                if (cut > 0 && (lower[cut - 1] == QLatin1Char('-') || lower[cut - 1] == QLatin1Char(','))) {
                    --cut;
                }
                return cut;
            }
        }
        return std::nullopt;
    };
    std::optional<qsizetype> cut;
    // The text before "MT" is tried first. If it has no style suffix, the whole name is kept, so
    // "ArialMT" arrives unchanged at the comparisons below.
    if (lower.endsWith(QLatin1String("mt"))) {
        cut = withoutSuffix(lower.size() - 2);
    }
    if (!cut) {
        cut = withoutSuffix(lower.size());
    }
    QString family = cut ? name.left(*cut) : name;

    if (family == QLatin1String("ArialMT")) {
        family = QStringLiteral("Arial");
    } else if (family == QLatin1String("TimesNewRomanPSMT") || family == QLatin1String("TimesNewRomanPS") || family == QLatin1String("Times")) {
        family = QStringLiteral("Times New Roman");
    } else if (family == QLatin1String("Helvetica") || family == QLatin1String("HelveticaNeue")) {
        family = QStringLiteral("Arial");
    } else if (family == QLatin1String("Courier")) {
        family = QStringLiteral("Courier New");
    }
    // A name that is nothing but a suffix, such as "Bold", leaves an empty family.
    style.family = family.isEmpty() ? QStringLiteral("Arial") : family;
    return style;
}

// Walks through the characters in order. Each one ends the current line, is passed over or is
// added to a line; text that cannot be carried over faithfully throws instead of being left out.
PdfWordLayoutPageText readWordLayoutText(const pdf::PdfTextPage& text, pdf::PdfPoint origin)
{
    const std::vector<pdf::PdfTextCharacter>& characters = text.characters();
    if (characters.size() > kMaxPageCharacters) {
        damaged("The PDF page has too much editable text");
    }
    PdfWordLayoutPageText result;
    result.characterCount = characters.size();
    std::optional<TextLine> line;
    // Keeps the style of each text object, so the font name is analysed once per object and not
    // for every character.
    std::unordered_map<std::size_t, PdfWordLayoutFontStyle> styles;
    // Lines of white space alone are dropped here, but the current line is cleared in either case.
    const auto endLine = [&]() {
        if (line && line->hasText()) {
            result.lines.push_back(line->finish());
        }
        line.reset();
    };
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const pdf::PdfTextCharacter& character = characters[i];
        const char32_t u = character.unicode;
        if (u == 10 || u == 13) {
            // Line breaks the gap rule inferred say nothing the positions do not already say.
            if (!character.generated) {
                endLine();
            }
            continue;
        }
        const pdf::PdfTextObject* object = text.textObjectOf(i);
        // Characters inferred from gaps are not copied. The text after one starts a new line,
        // whose own position preserves the gap.
        if (object == nullptr || character.generated) {
            endLine();
            continue;
        }
        // Mode 3 paints nothing in a PDF. Ending the line keeps visible text on both sides of a
        // hidden stretch from being joined.
        if (object->renderMode == 3) {
            endLine();
            continue;
        }
        if (object->renderMode != 0) {
            unsupported("Outlined or clipping PDF text is not supported");
        }
        if (u == 0 || u > 0x10FFFF || u == 0xFFFD || (u >= 0xD800 && u <= 0xDFFF) || !character.reliable) {
            unsupported("The PDF font has no reliable Unicode mapping");
        }
        // Other control characters, such as a tab, are dropped without ending the line.
        if (u < 32) {
            continue;
        }
        // Placement and font are checked before the transparency below, so fully transparent text
        // can still make the page fail.
        const CharacterPlacement placement = placementOf(text, i, *object, origin);
        const std::size_t objectIndex = *character.textObject;
        auto style = styles.find(objectIndex);
        if (style == styles.end()) {
            style = styles.emplace(objectIndex, styleOfFont(text.fonts().at(object->font))).first;
        }
        if (object->fill.alpha == 0) {
            endLine();
            continue;
        }
        // A refused character is not lost: the old line is closed, and the character starts the
        // next one with its own baseline.
        if (line && !line->accepts(placement, objectIndex, style->second)) {
            endLine();
        }
        if (!line) {
            line.emplace(placement.originY, objectIndex);
        }
        line->add(u, placement, style->second, object->fill, objectIndex);
    }
    // No further character comes to close the last line.
    endLine();
    return result;
}

// Checks whole text objects and not single characters, so one object reaching over an edge refuses
// the page. Text in mode 3 is exempt because it is not copied.
void verifyWordLayoutTextClips(const pdf::PdfPageObjects& objects, const pdf::PdfRect& visibleBox)
{
    ClipJudge judge;
    for (const pdf::PdfPageObject& object : objects.objects()) {
        if (object.kind != pdf::PdfPageObjectKind::text || object.renderMode == 3) {
            continue;
        }
        if (object.renderMode < 0 || object.renderMode > 3) {
            unsupported("Clipping PDF text cannot be removed safely");
        }
        if (!object.bounds) {
            continue; // nothing shown
        }
        if (!supportedTransform(object.toPage)) {
            unsupported(kUnsupportedTransform);
        }
        const pdf::PdfRect& bounds = *object.bounds;
        if (!allFinite({bounds.left, bounds.bottom, bounds.right, bounds.top}) || bounds.right < bounds.left || bounds.top < bounds.bottom) {
            unsupported(kNotVerified);
        }
        // The visible box is treated like an outermost clip, so text running over the page edge is
        // refused too.
        verifyInside(bounds, visibleBox);
        if (!object.clip) {
            continue;
        }
        const std::vector<const pdf::PdfClipPath*> paths = object.clip->paths();
        // The allowance grows with nesting: 32 paths at depth 0, 96 at depth 2.
        if (paths.size() > kMaxClipPathsPerLevel * static_cast<std::size_t>(object.depth + 1)) {
            unsupported(kNotVerified);
        }
        for (const pdf::PdfClipPath* path : paths) {
            const ClipVerdict& verdict = judge.judge(*path);
            if (verdict.failure != nullptr) {
                unsupported(verdict.failure);
            }
            // The text has to lie inside each path separately, which is the same as lying inside
            // their intersection, so the intersection is never computed.
            verifyInside(bounds, *verdict.rectangle);
        }
    }
}

// Returns the page's size, lines and character count, but no picture of its artwork.
PdfWordLayoutPageReading readWordLayoutPage(pdf::PdfDocument& document, std::int64_t index)
{
    const std::shared_ptr<pdf::PdfPage> page = document.page(index);
    // Full turns such as 360 count as unrotated.
    if (page->rotation() % 360 != 0) {
        unsupported("Rotated PDF pages need another Word engine");
    }
    // This one box supplies the page size, the origin of the text and the outer limit of the clip
    // check, so the three agree.
    const pdf::PdfRect box = page->cropBox();
    PdfWordLayoutPageReading reading;
    reading.width = box.width();
    reading.height = box.height();
    for (const double side : {reading.width, reading.height}) {
        if (!std::isfinite(side) || side <= 0 || side > kMaxPageSide) {
            damaged("The PDF page has an unsupported size");
        }
    }
    const pdf::PdfPageContent content = pdf::PdfPageContent::read(document, index);
    // With the box's lower-left corner at (36, 36), a character at x 108 is placed at x 72.
    PdfWordLayoutPageText text = readWordLayoutText(content.text, pdf::PdfPoint{box.left, box.bottom});
    reading.texts = std::move(text.lines);
    reading.characterCount = text.characterCount;
    // Both the object bounds and this box are still in the page's own coordinates, so the box is
    // passed without the shift used for the text.
    verifyWordLayoutTextClips(content.objects, box);
    return reading;
}

} // namespace app::detail
