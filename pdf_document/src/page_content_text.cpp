// The reader's text: text state and positioning operators, fonts, and each shown glyph placed on the
// page as characters, with the spaces and line breaks the gaps between glyphs call for.
#include <algorithm>
#include <array>
#include <cmath>

#include "cos_numbers.h"
#include "page_content_state.h"
#include "pdf_cos/cos_exceptions.h"

namespace pdf::detail::content_reading {
namespace {

// A move by (x, y). Placed on the left of concat, it moves in the other matrix's own space, so
// that matrix also scales and turns the offset.
PdfMatrix translation(double x, double y) { return { 1, 0, 0, 1, x, y }; }

// Without a first rectangle the result is the second alone, so bounds do not start from a false
// box at the origin.
PdfRect unite(const std::optional<PdfRect>& a, const PdfRect& b)
{
    if (!a) {
        return b;
    }
    return { std::min(a->left, b.left), std::min(a->bottom, b.bottom), std::max(a->right, b.right), std::max(a->top, b.top) };
}

// Scales a vector to length 1. A zero or non-finite length gives (1, 0), so a degenerate text
// matrix never causes a division by zero.
PdfPoint unit(double x, double y)
{
    const double length = std::hypot(x, y);
    return length > 0 && std::isfinite(length) ? PdfPoint { x / length, y / length } : PdfPoint { 1, 0 };
}

bool isWhiteSpace(char32_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

// Returns false only for a name it does not handle. A known operator with too few operands is
// ignored but still counts as handled.
bool Reader::textOperator(const ContentOperation& op, const std::string& name)
{
    const std::size_t n = count(op);
    if (name == "BT") {
        textMatrix_ = lineMatrix_ = PdfMatrix::identity();
        textClip_ = false;
    } else if (name == "ET") {
        // Clipping by text takes effect only here, once the whole text object has been shown. The
        // new clip is linked to the one in force and holds no path segments.
        if (textClip_) {
            gs_.clip = std::make_shared<const PdfClip>(gs_.clip, PdfClipPath { {}, false, true });
            textClip_ = false;
        }
    } else if (name == "Tf") {
        if (n >= 2) {
            selectFont(resource("Font", nameOperand(op)), number(op, 1));
        }
    } else if (name == "Tc" || name == "Tw" || name == "Tz" || name == "TL" || name == "Ts" || name == "Tr") {
        if (n >= 1) {
            setTextParameter(name[1], number(op, 0));
        }
    } else if (name == "Td" || name == "TD") {
        if (n >= 2) {
            if (name == "TD") {
                // TD also sets the leading: 0 -14 TD moves down 14 and stores a leading of 14, so
                // a following T* moves down 14 again.
                gs_.leading = -number(op, 1);
            }
            // The offset starts from the line's beginning, not from where the last glyph ended.
            lineMatrix_ = translation(number(op, 0), number(op, 1)).concat(lineMatrix_);
            textMatrix_ = lineMatrix_;
        }
    } else if (name == "Tm") {
        if (n >= 6) {
            textMatrix_ = lineMatrix_ = matrixOf(op);
        }
    } else if (name == "T*") {
        nextLine();
    } else if (name == "Tj" || name == "TJ") {
        showText(op, name);
    } else {
        return false;
    }
    return true;
}

// The selector is the second letter of the operator's name, so Tr arrives as r and falls to the
// default case.
void Reader::setTextParameter(char which, double value)
{
    switch (which) {
    case 'c':
        gs_.charSpacing = value;
        break;
    case 'w':
        gs_.wordSpacing = value;
        break;
    case 'z':
        gs_.horizontalScaling = value / 100;
        break;
    case 'L':
        gs_.leading = value;
        break;
    case 's':
        gs_.rise = value;
        break;
    default:
        // A mode outside 0 to 7 leaves the current one unchanged, and a fraction is cut off: 2.9
        // gives 2.
        gs_.renderMode = value >= 0 && value <= 7 ? static_cast<int>(value) : gs_.renderMode;
        break;
    }
}

void Reader::nextLine()
{
    lineMatrix_ = translation(0, -gs_.leading).concat(lineMatrix_);
    textMatrix_ = lineMatrix_;
}

// Reads each font dictionary once and reuses it by address. A null dictionary is a valid key too,
// so all text without a usable font shares one entry.
void Reader::selectFont(const std::shared_ptr<CosDictionary>& fontDict, double size)
{
    auto found = fonts_.find(fontDict.get());
    if (found == fonts_.end()) {
        // The index is taken before info() is appended, so it points at the entry added on the
        // next line.
        Font font { fontDict, GlyphFont::read(cos_, fontDict), fontInfos_.size() };
        fontInfos_.push_back(font.glyphs->info());
        found = fonts_.emplace(fontDict.get(), std::move(font)).first;
    }
    gs_.font = found->second.glyphs.get();
    gs_.fontIndex = found->second.index;
    gs_.fontSize = size;
}

// Handles the four showing operators. The quote forms move to the next line first, and that move
// stands even when the operands hold nothing to show.
void Reader::showText(const ContentOperation& op, const std::string& name)
{
    const std::size_t n = count(op);
    if (name == "'") {
        nextLine();
    } else if (name == "\"") {
        if (n >= 3) {
            gs_.wordSpacing = number(op, 0);
            gs_.charSpacing = number(op, 1);
        }
        nextLine();
    }
    // startShow and showString dereference the font, so one must be set before they run.
    if (!gs_.font) {
        selectFont(nullptr, gs_.fontSize);
    }
    if (op.numbers()) {
        return;
    }
    const auto& operands = op.operands();
    // The double quote operator carries word and character spacing before its string, which is
    // therefore its third operand.
    const std::size_t shownIndex = name == "\"" ? 2 : 0;
    if (shownIndex >= operands.size() || !operands[shownIndex]) {
        return;
    }
    Show show = startShow();
    if (const auto* array = name == "TJ" ? operands[0]->as<CosArray>() : nullptr) {
        for (const auto& item : array->items()) {
            if (const auto* string = item ? item->as<CosString>() : nullptr) {
                showString(show, *string);
            } else if (const auto adjustment = numberOf(item); adjustment && std::isfinite(*adjustment)) {
                // Adjustments are thousandths of the font size and are subtracted: 200 at size 10
                // moves back by 2. Horizontal scaling does not apply to vertical writing.
                show.position -= *adjustment / 1000 * gs_.fontSize * (show.vertical ? 1 : gs_.horizontalScaling);
            }
        }
    } else if (const auto* string = operands[shownIndex]->as<CosString>()) {
        showString(show, *string);
    }
    finishShow(show);
}

Reader::Show Reader::startShow()
{
    Show show;
    show.matrix = textMatrix_.concat(gs_.pageMatrix);
    show.vertical = gs_.font->vertical();
    return show;
}

void Reader::finishShow(const Show& show)
{
    // The distance goes on the left because it is measured in text space, before the text matrix
    // applies.
    textMatrix_ = (show.vertical ? translation(0, show.position) : translation(show.position, 0)).concat(textMatrix_);
    // Modes 4 to 7 add the text to the clip. A show without glyphs leaves no object and so
    // requests no clipping.
    if (gs_.renderMode >= 4 && show.object) {
        textClip_ = true;
    }
}

// The text object of the show, made at its first glyph.
std::size_t Reader::textObjectOf(Show& show)
{
    if (show.object) {
        return *show.object;
    }
    // The bounds are unknown until showString has measured the glyph. Indices are used instead of
    // references because both vectors grow.
    const std::size_t pageObject = addObject(PdfPageObjectKind::text, std::nullopt);
    objects_[pageObject].renderMode = gs_.renderMode;
    objects_[pageObject].textObject = textObjects_.size();
    PdfTextObject object;
    object.pageObject = pageObject;
    object.renderMode = gs_.renderMode;
    object.font = gs_.fontIndex;
    object.fontSize = gs_.fontSize;
    // Horizontal scaling and rise are folded in here, so the object's matrix already carries them.
    // The font size is kept apart.
    object.matrix = PdfMatrix(gs_.horizontalScaling, 0, 0, 1, 0, gs_.rise).concat(show.matrix);
    object.fill = gs_.fill.rgb;
    // Expects an alpha between 0 and 1; 0.5 becomes 128 after rounding.
    object.fill.alpha = static_cast<std::uint8_t>(std::lround(gs_.fillAlpha * 255));
    object.stroke = gs_.stroke.rgb;
    object.stroke.alpha = static_cast<std::uint8_t>(std::lround(gs_.strokeAlpha * 255));
    object.fillIsPattern = gs_.fill.pattern;
    textObjects_.push_back(object);
    show.object = textObjects_.size() - 1;
    return *show.object;
}

void Reader::showString(Show& show, const CosString& string)
{
    const GlyphFont& font = *gs_.font;
    codes_.clear();
    font.codes(string.bytes(), codes_);
    const double size = gs_.fontSize;
    const double scale = gs_.horizontalScaling;
    const PdfMatrix& m = show.matrix;
    // The text space's vertical unit on the page: how large the glyphs are drawn.
    const double drawnSize = std::abs(size) * std::hypot(m.c(), m.d());
    // Vertical text runs down the page, so its direction is the reverse of the matrix's vertical
    // axis.
    const PdfPoint along = show.vertical ? unit(-m.c(), -m.d()) : unit(m.a(), m.b());
    const PdfPoint up = show.vertical ? unit(m.a(), m.b()) : unit(m.c(), m.d());
    // A space of 250 thousandths at size 12 under an identity matrix is 3 units wide. Absolute
    // values keep it positive for mirrored text.
    const double spaceWidth = font.spaceWidth() / 1000 * std::abs(size) * std::abs(scale) * std::hypot(m.a(), m.b());
    for (const FontCode& code : codes_) {
        // The count runs over everything this reader shows, not over one string.
        if (++glyphs_ > budget_.maxGlyphs) {
            throw CosParseException("The PDF page has too much text");
        }
        const double advance = font.width(code) / 1000 * size;
        double spacing = gs_.charSpacing + (GlyphFont::isWordSpace(code) ? gs_.wordSpacing : 0);
        PdfPoint origin;
        PdfPoint end;
        PdfRect box;
        if (show.vertical) {
            const double y = show.position + gs_.rise;
            origin = apply(m, 0, y);
            end = apply(m, 0, y - advance);
            // The box is one font size wide, centred on the writing line, and reaches from the
            // glyph's origin down by its advance.
            box = *boundsOfPoints(std::array<PdfPoint, 4> { apply(m, -size / 2, y), apply(m, size / 2, y),
                apply(m, -size / 2, y - advance), apply(m, size / 2, y - advance) });
            // Character and word spacing work against the advance here (ty = w1 Tfs + Tc + Tw).
            show.position -= advance - spacing;
        } else {
            const double x = show.position;
            const double low = gs_.rise + font.descent() / 1000 * size;
            const double high = gs_.rise + font.ascent() / 1000 * size;
            const double right = x + advance * scale;
            origin = apply(m, x, gs_.rise);
            end = apply(m, right, gs_.rise);
            box = *boundsOfPoints(std::array<PdfPoint, 4> { apply(m, x, low), apply(m, right, low), apply(m, x, high), apply(m, right, high) });
            // Spacing moves the next glyph but does not widen this box. With an advance of 6,
            // spacing 1 and scaling 0.5, the box is 3 wide and the position moves 3.5.
            show.position += (advance + spacing) * scale;
        }
        const std::size_t object = textObjectOf(show);
        textObjects_[object].bounds = unite(textObjects_[object].bounds, box);
        objects_[textObjects_[object].pageObject].bounds = textObjects_[object].bounds;

        text_.clear();
        const bool reliable = font.unicode(code, text_);
        // A glyph that yields no text also counts as white space, because all_of is true for an
        // empty range.
        const bool whiteSpace = std::all_of(text_.begin(), text_.end(), isWhiteSpace);
        const GlyphPlacement placement { origin, end, along, up, drawnSize, spaceWidth, whiteSpace };
        if (previous_) {
            // Must run before previous_ is replaced, since insertGap puts its characters at the
            // end of the earlier glyph.
            insertGap(TextGapRule::between(*previous_, placement));
        }
        previous_ = placement;
        // One glyph may stand for several characters, as a ligature does; all of them share its
        // box, origin and code.
        for (const char32_t c : text_) {
            characters_.push_back({ c, false, reliable, box, origin, object, code.code });
        }
    }
}

void Reader::insertGap(GapInsert insert)
{
    // There can be a previous glyph and still no characters, when that glyph had no text. Nothing
    // is inserted then, so the text never starts with a made-up gap.
    if (insert == GapInsert::none || characters_.empty()) {
        return;
    }
    const char32_t last = characters_.back().unicode;
    const PdfPoint at = previous_->end;
    const PdfRect empty { at.x, at.y, at.x, at.y };
    // A line break still follows a space, but not another line break. Inserted characters have an
    // empty box, no text object and code 0.
    if (insert == GapInsert::lineBreak && last != '\n' && last != '\r') {
        characters_.push_back({ '\r', true, true, empty, at, std::nullopt, 0 });
        characters_.push_back({ '\n', true, true, empty, at, std::nullopt, 0 });
    } else if (insert == GapInsert::space && !isWhiteSpace(last)) {
        characters_.push_back({ ' ', true, true, empty, at, std::nullopt, 0 });
    }
}

} // namespace pdf::detail::content_reading
