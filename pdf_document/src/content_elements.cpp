/*
 * Walks a page's content operations in order and lists what they draw, each element with its range
 * of operation indexes and, where one can be worked out, a bounding box with the current matrix
 * applied. PdfPageElements::of parses the page and runs one Interpreter over the result; each step
 * either changes the graphics and text state or adds an element. Positions depend on the state
 * left by earlier operations, so the walk has to begin at the first one. The elements refer to
 * operations by index, which is why both lists are returned together.
 */
#include "pdf_document/content_elements.h"

#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "page_content_reader.h"
#include "pdf_cos/content_stream_parser.h"
#include "pdf_cos/content_stream_serializer.h"
#include "pdf_cos/pdf_matrix.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_geometry.h"
#include "pdf_document/simple_font.h"
#include "pdf_document/type0_font.h"

namespace pdf {
namespace {

PdfMatrix translate(double tx, double ty) { return { 1, 0, 0, 1, tx, ty }; }

// Text parameters, and the two text matrices that `q` does not save.
struct TextState {
    PdfMatrix textMatrix = PdfMatrix::identity();
    PdfMatrix lineMatrix = PdfMatrix::identity();
    double fontSize = 0;
    double leading = 0;
    std::optional<std::string> fontName;
    double charSpacing = 0;
    double wordSpacing = 0;
    // A factor, while the Tz operand is a percentage: 80 Tz is stored as 0.8.
    double horizontalScaling = 1;
    double rise = 0;

    [[nodiscard]] TextState copyParameters() const
    {
        // The copy's matrices are placeholders: Q overwrites them with the live ones before the
        // copy is used.
        TextState copy = *this;
        copy.textMatrix = PdfMatrix::identity();
        copy.lineMatrix = PdfMatrix::identity();
        return copy;
    }
};

// The font a text operation shows with: composite, or simple.
struct ShownFont {
    // fontFor sets exactly one of the two pointers. They point into the interpreter's font maps,
    // whose entries stay in place when others are added, so they hold as long as the interpreter
    // does.
    const Type0Font* composite = nullptr;
    const SimpleFont* simple = nullptr;
};

// Good for one run: the elements are moved out at the end, and state such as the matrix and saved
// stack is not reset. The operations are held by reference and must outlive it.
class Interpreter {
public:
    Interpreter(CosDocument& cos, std::shared_ptr<CosDictionary> resources, const std::vector<ContentOperation>& operations)
        : cos_(cos), resources_(std::move(resources)), operations_(operations)
    {
    }

    std::vector<PdfContentElement> run()
    {
        for (index_ = 0; index_ < operations_.size(); ++index_) {
            step(operations_[index_]);
        }
        return std::move(elements_);
    }

private:
    // Operand i as a number: integers and reals give their value, anything else (and a missing
    // operand) 0.
    double number(const ContentOperation& op, std::size_t i) const
    {
        // An operation may carry its operands as plain numbers; the object list is read only when
        // it does not.
        if (const auto& numbers = op.numbers()) {
            if (i >= numbers->size()) {
                return 0;
            }
            return std::visit([](auto value) { return static_cast<double>(value); }, (*numbers)[i]);
        }
        const auto& operands = op.operands();
        if (i >= operands.size() || !operands[i]) {
            return 0;
        }
        if (const auto* integer = operands[i]->as<CosInteger>()) {
            return static_cast<double>(integer->value());
        }
        if (const auto* real = operands[i]->as<CosReal>()) {
            return real->value();
        }
        return 0;
    }

    static std::size_t count(const ContentOperation& op)
    {
        return op.numbers() ? op.numbers()->size() : op.operands().size();
    }

    static CosObjectPtr operand(const ContentOperation& op, std::size_t i)
    {
        const auto& operands = op.operands();
        return i < operands.size() ? operands[i] : nullptr;
    }

    static std::optional<std::string> nameOperand(const ContentOperation& op)
    {
        const CosObjectPtr first = op.numbers() ? nullptr : operand(op, 0);
        const auto* name = first ? first->as<CosName>() : nullptr;
        return name ? std::optional<std::string>(name->value()) : std::nullopt;
    }

    // Missing operands would read as 0 and flatten the matrix, so callers check for six operands
    // first.
    PdfMatrix matrixOperands(const ContentOperation& op) const
    {
        return { number(op, 0), number(op, 1), number(op, 2), number(op, 3), number(op, 4), number(op, 5) };
    }

    void step(const ContentOperation& op)
    {
        const std::string& name = op.operatorName();
        if (name.size() <= 2 && buildsPath(name)) {
            // Closing variants need no case of their own, since closing a path adds no point that
            // could widen its bounds.
            addPathPoints(op, name);
        } else if (name == "S" || name == "s" || name == "f" || name == "F" || name == "f*" || name == "B" || name == "B*"
            || name == "b" || name == "b*") {
            paint();
        } else if (name == "n") {
            // The path ends unpainted, as after setting a clip, so it is dropped without an
            // element.
            points_.clear();
            pathStart_.reset();
        } else if (name == "q") {
            if (saved_.size() < detail::kMaxSavedGraphicsStates) {
                saved_.push_back({ ctm_, text_.copyParameters() });
            } else {
                ++uncountedSaves_;
            }
        } else if (name == "Q") {
            // Uncounted saves are the innermost ones, so they must be used up before a stored
            // state is restored. A Q with nothing saved is ignored.
            if (uncountedSaves_ > 0) {
                --uncountedSaves_;
            } else if (!saved_.empty()) {
                TextState restored = saved_.back().second;
                restored.textMatrix = text_.textMatrix;
                restored.lineMatrix = text_.lineMatrix;
                ctm_ = saved_.back().first;
                text_ = restored;
                saved_.pop_back();
            }
        } else if (name == "cm") {
            if (count(op) >= 6) {
                // The operand matrix applies first and the current one after it: with a scale of 2
                // in force, a cm that translates by 10 moves things by 20.
                ctm_ = matrixOperands(op).concat(ctm_);
            }
        } else if (!textOperator(op, name)) {
            otherOperator(op, name);
        }
    }

    static bool buildsPath(const std::string& name)
    {
        return name == "m" || name == "l" || name == "c" || name == "v" || name == "y" || name == "re" || name == "h";
    }

    void addPathPoints(const ContentOperation& op, const std::string& name)
    {
        // Set by the first construction operator only, and even if its operands are too few, so
        // the element's range covers the whole path.
        if (!pathStart_) {
            pathStart_ = index_;
        }
        const std::size_t n = count(op);
        if ((name == "m" || name == "l") && n >= 2) {
            points_.push_back({ number(op, 0), number(op, 1) });
        } else if (name == "c" || name == "v" || name == "y") {
            // Control points count as points, so the box can exceed the curve: ends at height 0
            // with both controls at 30 give a top of 30, though the curve peaks at 22.5. An odd
            // last operand is ignored.
            for (std::size_t i = 0; i + 1 < n; i += 2) {
                points_.push_back({ number(op, i), number(op, i + 1) });
            }
        } else if (name == "re" && n >= 4) {
            const double x = number(op, 0);
            const double y = number(op, 1);
            points_.push_back({ x, y });
            points_.push_back({ x + number(op, 2), y + number(op, 3) });
        }
    }

    void paint()
    {
        // A painting operator with no path begun adds nothing. The points can be mapped in place
        // because they are cleared right after.
        if (pathStart_) {
            for (PdfPoint& point : points_) {
                point = map(ctm_, point);
            }
            PdfContentElement element;
            element.kind = PdfElementKind::path;
            element.firstOperation = *pathStart_;
            // One past the painting operator: m at 4, l at 5 and S at 6 give the range 4 to 7, end
            // excluded.
            element.nextOperation = index_ + 1;
            element.bounds = boundsOfPoints(points_);
            add(std::move(element));
        }
        points_.clear();
        pathStart_.reset();
    }

    // The point is a row vector on the left of the matrix: with 2 0 0 2 10 5, the point (3, 4)
    // becomes (16, 13).
    static PdfPoint map(const PdfMatrix& m, const PdfPoint& p)
    {
        return { m.a() * p.x + m.c() * p.y + m.e(), m.b() * p.x + m.d() * p.y + m.f() };
    }

    void nextLine()
    {
        text_.lineMatrix = translate(0, -text_.leading).concat(text_.lineMatrix);
        text_.textMatrix = text_.lineMatrix;
    }

    // The offset counts from the start of the current line, not from where the last text ended:
    // after an unscaled line at y 700, 0 -14 Td starts the next at 686.
    void moveLine(double tx, double ty)
    {
        text_.lineMatrix = translate(tx, ty).concat(text_.lineMatrix);
        text_.textMatrix = text_.lineMatrix;
    }

    // True when the operator is one of text state or text showing.
    bool textOperator(const ContentOperation& op, const std::string& name)
    {
        const std::size_t n = count(op);
        if (name == "BT") {
            text_.textMatrix = PdfMatrix::identity();
            text_.lineMatrix = PdfMatrix::identity();
        } else if (name == "Tf") {
            if (n >= 2) {
                text_.fontSize = number(op, 1);
                // Only the name is kept; the font is looked up when text is shown, so one that is
                // set but not used is not decoded. An operand that is no name clears the font.
                text_.fontName = nameOperand(op);
            }
        } else if (name == "Tc" || name == "Tw" || name == "Tz" || name == "Ts" || name == "TL") {
            if (n >= 1) {
                setParameter(name, number(op, 0));
            }
        } else if (name == "Td" || name == "TD") {
            if (n >= 2) {
                if (name == "TD") {
                    // Leading is positive downwards: 0 -14 TD stores 14, so a later T* moves down
                    // by another 14.
                    text_.leading = -number(op, 1);
                }
                moveLine(number(op, 0), number(op, 1));
            }
        } else if (name == "Tm") {
            if (n >= 6) {
                text_.textMatrix = text_.lineMatrix = matrixOperands(op);
            }
        } else if (name == "T*") {
            nextLine();
        } else if (name == "Tj" || name == "TJ" || name == "'" || name == "\"") {
            showText(op, name);
        } else {
            return false;
        }
        // Also reached when a known operator had too few operands and changed nothing, so step
        // does not try it as another kind.
        return true;
    }

    void setParameter(const std::string& name, double value)
    {
        if (name == "Tc") {
            text_.charSpacing = value;
        } else if (name == "Tw") {
            text_.wordSpacing = value;
        } else if (name == "Tz") {
            text_.horizontalScaling = value / 100;
        } else if (name == "Ts") {
            text_.rise = value;
        } else {
            text_.leading = value;
        }
    }

    void otherOperator(const ContentOperation& op, const std::string& name)
    {
        // An image fills the unit square of user space, so the matrix alone gives its place: 200 0
        // 0 100 50 60 puts it between (50, 60) and (250, 160).
        static const PdfRect kUnitSquare { 0, 0, 1, 1 };
        PdfContentElement element;
        element.firstOperation = index_;
        element.nextOperation = index_ + 1;
        if (name == "Do") {
            element.resourceName = nameOperand(op);
            // A form yields one element for its Do; its own content is not walked.
            const auto form = formXObject(element.resourceName);
            if (form) {
                element.kind = PdfElementKind::form;
                if (const auto box = pdfRectFrom(cos_, form->dictionary()->get("BBox"))) {
                    element.bounds = boundsUnderMatrix(ctm_, *box);
                }
            } else {
                element.kind = PdfElementKind::image;
                element.bounds = boundsUnderMatrix(ctm_, kUnitSquare);
            }
        } else if (name == "BI") {
            element.kind = PdfElementKind::inlineImage;
            element.bounds = boundsUnderMatrix(ctm_, kUnitSquare);
        } else if (name == "sh") {
            // No bounds: sh paints the current clip region, which is not tracked here.
            element.kind = PdfElementKind::shading;
        } else {
            return;
        }
        add(std::move(element));
    }

    // The XObject of that name when it is a form; none for images, other kinds and missing names.
    std::shared_ptr<CosStream> formXObject(const std::optional<std::string>& name)
    {
        const auto xobjects = cosCast<CosDictionary>(cos_.resolve(resources_->get("XObject")));
        if (!xobjects || !name) {
            return nullptr;
        }
        auto stream = cosCast<CosStream>(cos_.resolve(xobjects->get(*name)));
        if (!stream) {
            return nullptr;
        }
        const auto subtype = cosCast<CosName>(cos_.resolve(stream->dictionary()->get("Subtype")));
        return subtype && subtype->value() == "Form" ? stream : nullptr;
    }

    std::shared_ptr<CosDictionary> fontEntry(const std::optional<std::string>& name)
    {
        const auto fonts = cosCast<CosDictionary>(cos_.resolve(resources_->get("Font")));
        if (!fonts || !name) {
            return nullptr;
        }
        return cosCast<CosDictionary>(cos_.resolve(fonts->get(*name)));
    }

    // Each resource name decoded once per call, failures to find a composite font included.
    ShownFont fontFor(const std::optional<std::string>& name)
    {
        if (name) {
            auto found = composites_.find(*name);
            if (found == composites_.end()) {
                std::optional<Type0Font> composite;
                const auto entry = fontEntry(name);
                const auto subtype = entry ? cosCast<CosName>(cos_.resolve(entry->get("Subtype"))) : nullptr;
                if (subtype && subtype->value() == "Type0") {
                    composite.emplace(Type0Font::decode(cos_, entry));
                }
                // An empty entry is stored for a name that is not composite, so the next use goes
                // straight on to the simple fonts.
                found = composites_.emplace(*name, std::move(composite)).first;
            }
            if (found->second) {
                return { &*found->second, nullptr };
            }
        }
        // Keyed by the optional name, so text shown with no font set has an entry of its own.
        auto simple = simples_.find(name);
        if (simple == simples_.end()) {
            simple = simples_.emplace(name, SimpleFont::decode(cos_, fontEntry(name))).first;
        }
        return { nullptr, &simple->second };
    }

    void showText(const ContentOperation& op, const std::string& name)
    {
        const std::size_t n = count(op);
        if (name == "'") {
            nextLine();
        } else if (name == "\"") {
            // The spacings come first and the string third. With fewer operands they stay as they
            // are, but the line still moves.
            if (n >= 3) {
                text_.wordSpacing = number(op, 0);
                text_.charSpacing = number(op, 1);
            }
            nextLine();
        }
        const ShownFont font = fontFor(text_.fontName);
        // Taken after any line move and before the advance at the end, so it maps from the start
        // of this run.
        const PdfMatrix runMatrix = text_.textMatrix.concat(ctm_);
        Run run;
        if (name == "TJ") {
            if (const auto array = cosCast<CosArray>(operand(op, 0))) {
                for (const auto& item : array->items()) {
                    if (item && item->is<CosString>()) {
                        show(run, font, item->to<CosString>());
                    } else if (const auto* integer = item ? item->as<CosInteger>() : nullptr) {
                        // Numbers in the array are subtracted: strings 500 and 600 wide with -100
                        // between them advance 500 + 100 + 600 = 1200.
                        run.advance -= static_cast<double>(integer->value());
                    } else if (const auto* real = item ? item->as<CosReal>() : nullptr) {
                        run.advance -= real->value();
                    }
                }
            }
        } else {
            // With fewer than three operands the first one is tried as the string.
            const CosObjectPtr shown = operand(op, name == "\"" && n >= 3 ? 2 : 0);
            if (shown && shown->is<CosString>()) {
                show(run, font, shown->to<CosString>());
            }
        }
        // The advance is in thousandths of the font size: 1200 at size 12 and scaling 1 is 14.4
        // units.
        const double tx = run.advance / 1000 * text_.fontSize * text_.horizontalScaling;
        if (run.shown) {
            // The height is an estimate from the font size, not the font's metrics: size 10 with
            // no rise spans -2 to 10 around the baseline. All four corners are mapped because the
            // text may be rotated or skewed.
            const double low = text_.rise - 0.2 * text_.fontSize;
            const double high = text_.rise + text_.fontSize;
            const PdfPoint corners[] = { map(runMatrix, { 0, low }), map(runMatrix, { tx, low }), map(runMatrix, { 0, high }),
                map(runMatrix, { tx, high }) };
            PdfContentElement element;
            element.kind = PdfElementKind::text;
            element.firstOperation = index_;
            element.nextOperation = index_ + 1;
            element.text = std::move(run.text);
            element.resourceName = text_.fontName;
            element.placement = PdfTextPlacement { text_.fontSize };
            element.bounds = boundsOfPoints(corners);
            add(std::move(element));
        }
        // Done even when no element was added, since a TJ holding only numbers still moves the
        // text that follows.
        text_.textMatrix = translate(tx, 0).concat(text_.textMatrix);
    }

    // What one showing operation gathers over its strings; the advance does not yet include font
    // size or horizontal scaling.
    struct Run {
        double advance = 0;
        bool shown = false;
        std::string text;
    };

    void show(Run& run, const ShownFont& font, const CosString& string) const
    {
        // Set for an empty string too, which therefore gives an element with empty text.
        run.shown = true;
        const Bytes& bytes = string.bytes();
        // Spacing is not relative to the font size, so it is divided by it here and showText
        // multiplies it back: 0.6 at size 12 adds 50, and 50 / 1000 * 12 is 0.6. Size 0 would
        // divide by zero, and its advance is 0 anyway.
        const double spacingScale = text_.fontSize != 0 ? 1000 / text_.fontSize : 0;
        const std::size_t step = font.composite ? 2 : 1;
        for (std::size_t at = 0; at + step <= bytes.size(); at += step) {
            // Two-byte codes have the high byte first: 01 2C is 300. The loop condition leaves out
            // an odd last byte.
            const std::int64_t code = font.composite ? (bytes[at] << 8) | bytes[at + 1] : bytes[at];
            double width = 0;
            double spacing = text_.charSpacing;
            if (font.composite) {
                width = font.composite->widthOf(code);
                run.text += font.composite->textFor(code);
            } else {
                width = font.simple->widthOf(code);
                run.text += font.simple->textFor(code);
                // Word spacing belongs to the single-byte code 32 only, so composite fonts do not
                // get it even for a space.
                if (code == 32) {
                    spacing += text_.wordSpacing;
                }
            }
            run.advance += width + spacing * spacingScale;
        }
    }

    void add(PdfContentElement element)
    {
        // The index is the element's position in the list, so elements must be added through here
        // and not reordered.
        element.index = elements_.size();
        elements_.push_back(std::move(element));
    }

    CosDocument& cos_;
    // Must not be null: the XObject and Font lookups dereference it directly.
    std::shared_ptr<CosDictionary> resources_;
    const std::vector<ContentOperation>& operations_;
    // A member and not a loop variable because the handlers read it to set each element's
    // operation range.
    std::size_t index_ = 0;
    PdfMatrix ctm_ = PdfMatrix::identity();
    TextState text_;
    std::vector<std::pair<PdfMatrix, TextState>> saved_;
    // q nested deeper than the saved states kept: counted, so their Q restore nothing.
    std::size_t uncountedSaves_ = 0;
    // In user space, before the current matrix is applied; paint maps them.
    std::vector<PdfPoint> points_;
    std::optional<std::size_t> pathStart_;
    std::unordered_map<std::string, std::optional<Type0Font>> composites_;
    std::map<std::optional<std::string>, SimpleFont> simples_;
    std::vector<PdfContentElement> elements_;
};

} // namespace

std::string toString(PdfElementKind kind)
{
    // Indexed by the enumerator's value, so the order must match PdfElementKind, and a new kind
    // needs its name here.
    static constexpr const char* kNames[] = { "text", "path", "image", "inlineImage", "form", "shading" };
    std::string out = "PdfElementKind.";
    out += kNames[static_cast<int>(kind)];
    return out;
}

std::string PdfContentElement::toString() const
{
    // Appended piece by piece: GCC 12 at -O3 warns falsely on chains of string concatenation.
    std::string out = "PdfContentElement#";
    out += std::to_string(index);
    out += '(';
    out += pdf::toString(kind);
    // Absent parts leave no gap: index 3 with text Hi and font F1 but no bounds reads
    // PdfContentElement#3(PdfElementKind.text "Hi" /F1). Quotes inside the text are not escaped.
    if (text) {
        out += " \"";
        out += *text;
        out += '"';
    }
    if (resourceName) {
        out += " /";
        out += *resourceName;
    }
    if (bounds) {
        out += ' ';
        out += bounds->toString();
    }
    out += ')';
    return out;
}

PdfPageElements PdfPageElements::of(PdfDocument& document, std::int64_t pageIndex)
{
    const std::shared_ptr<PdfPage> page = document.page(pageIndex);
    const Bytes content = page->contentBytes();
    std::vector<ContentOperation> operations = ContentStreamParser::parse(content);
    // The interpreter reads the operations by reference, so they may be moved into the result only
    // after run has returned.
    std::vector<PdfContentElement> elements = Interpreter(document.cos(), page->resources(), operations).run();
    return { pageIndex, std::move(operations), std::move(elements) };
}

// The bytes are written anew from the operations, so spacing and number formatting need not match
// the page's own stream.
Bytes PdfPageElements::serialize() const { return ContentStreamSerializer::serialize(operations_); }

} // namespace pdf
