#include "page_content_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "colour_space.h"
#include "cos_numbers.h"
#include "glyph_font.h"
#include "pdf_cos/content_stream_parser.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_document.h"
#include "text_gap_rule.h"

namespace pdf::detail {
namespace {

// Components kept of one colour; DeviceN beyond this many reads the rest as 0.
constexpr std::size_t kMaxComponents = 8;
// Nested q beyond this are counted, not saved: their Q pop nothing.
constexpr std::size_t kMaxSavedStates = 4096;

PdfPoint apply(const PdfMatrix& m, double x, double y) { return { m.a() * x + m.c() * y + m.e(), m.b() * x + m.d() * y + m.f() }; }

PdfMatrix translation(double x, double y) { return { 1, 0, 0, 1, x, y }; }

PdfRect unite(const std::optional<PdfRect>& a, const PdfRect& b)
{
    if (!a) {
        return b;
    }
    return { std::min(a->left, b.left), std::min(a->bottom, b.bottom), std::max(a->right, b.right), std::max(a->top, b.top) };
}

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

std::optional<std::string> nameOperand(const ContentOperation& op, std::size_t index = 0)
{
    if (op.numbers()) {
        return std::nullopt;
    }
    const auto& operands = op.operands();
    const auto* name = index < operands.size() && operands[index] ? operands[index]->as<CosName>() : nullptr;
    return name ? std::optional<std::string>(name->value()) : std::nullopt;
}

struct Colour {
    std::shared_ptr<const ColourSpace> space = ColourSpace::deviceGray();
    PdfRgba rgb { 0, 0, 0, 255 };
    bool pattern = false;
};

struct GraphicsState {
    // The container's space, and default user space.
    PdfMatrix ctm = PdfMatrix::identity();
    PdfMatrix pageMatrix = PdfMatrix::identity();
    std::shared_ptr<const PdfClip> clip;
    Colour fill;
    Colour stroke;
    double fillAlpha = 1;
    double strokeAlpha = 1;
    const GlyphFont* font = nullptr;
    std::size_t fontIndex = 0;
    double fontSize = 0;
    double charSpacing = 0;
    double wordSpacing = 0;
    double horizontalScaling = 1;
    double leading = 0;
    double rise = 0;
    int renderMode = 0;
};

struct Frame {
    std::shared_ptr<CosDictionary> resources;
    PdfMatrix toPage = PdfMatrix::identity();
    std::optional<std::size_t> form;
    int depth = 0;
};

class Reader {
public:
    Reader(PdfDocument& document, const PdfContentBudget& budget) : document_(document), cos_(document.cos()), budget_(budget) {}

    PdfPageContent read(std::int64_t pageIndex)
    {
        const std::shared_ptr<PdfPage> page = document_.page(pageIndex);
        const Bytes content = page->contentBytes();
        run(content, Frame { page->resources(), PdfMatrix::identity(), std::nullopt, 0 });
        return { PdfTextPage(std::move(characters_), std::move(textObjects_), std::move(fontInfos_)),
            PdfPageObjects(std::move(objects_)) };
    }

private:
    // ---- containers ----

    void run(ByteView content, const Frame& frame)
    {
        const Frame* outer = frame_;
        frame_ = &frame;
        std::vector<GraphicsState> saved;
        std::size_t uncounted = 0;
        ContentOperationCursor cursor = ContentStreamParser::cursor(content);
        for (;;) {
            std::optional<ContentOperation> op;
            try {
                if (!cursor.nextOperator()) {
                    break;
                }
                op.emplace(cursor.takeOperation());
            } catch (const CosParseException&) {
                // Damaged content is read up to its last complete operation.
                break;
            }
            if (++operations_ > budget_.maxOperations) {
                throw CosParseException("The PDF page content is too long");
            }
            const std::string& name = op->operatorName();
            if (name == "q") {
                if (saved.size() < kMaxSavedStates) {
                    saved.push_back(gs_);
                } else {
                    ++uncounted;
                }
            } else if (name == "Q") {
                if (uncounted > 0) {
                    --uncounted;
                } else if (!saved.empty()) {
                    gs_ = std::move(saved.back());
                    saved.pop_back();
                }
            } else {
                step(*op, name);
            }
        }
        frame_ = outer;
    }

    std::shared_ptr<CosDictionary> resource(std::string_view category, const std::optional<std::string>& name)
    {
        if (!name || !frame_->resources) {
            return nullptr;
        }
        const auto group = cosCast<CosDictionary>(cos_.resolve(frame_->resources->get(category)));
        return group ? cosCast<CosDictionary>(cos_.resolve(group->get(*name))) : nullptr;
    }

    CosObjectPtr resourceObject(std::string_view category, const std::optional<std::string>& name)
    {
        if (!name || !frame_->resources) {
            return nullptr;
        }
        const auto group = cosCast<CosDictionary>(cos_.resolve(frame_->resources->get(category)));
        return group ? cos_.resolve(group->get(*name)) : nullptr;
    }

    // ---- operators ----

    static double number(const ContentOperation& op, std::size_t i)
    {
        if (const auto& numbers = op.numbers()) {
            if (i >= numbers->size()) {
                return 0;
            }
            const double value = std::visit([](auto v) { return static_cast<double>(v); }, (*numbers)[i]);
            return std::isfinite(value) ? value : 0;
        }
        const auto& operands = op.operands();
        const auto value = i < operands.size() ? numberOf(operands[i]) : std::nullopt;
        return value && std::isfinite(*value) ? *value : 0;
    }

    static std::size_t count(const ContentOperation& op) { return op.numbers() ? op.numbers()->size() : op.operands().size(); }

    static PdfMatrix matrixOf(const ContentOperation& op)
    {
        return { number(op, 0), number(op, 1), number(op, 2), number(op, 3), number(op, 4), number(op, 5) };
    }

    void step(const ContentOperation& op, const std::string& name)
    {
        switch (name.size()) {
        case 1:
            stepShort(op, name[0]);
            break;
        case 2:
            if (!twoLetterOperator(op, name) && !textOperator(op, name)) {
                otherOperator(op, name);
            }
            break;
        default:
            otherOperator(op, name);
            break;
        }
    }

    void stepShort(const ContentOperation& op, char c)
    {
        switch (c) {
        case 'm':
        case 'l':
        case 'c':
        case 'v':
        case 'y':
        case 'h':
            buildPath(op, c);
            break;
        case 'S':
        case 's':
        case 'f':
        case 'F':
        case 'B':
        case 'b':
            endPath(true, c == 's' || c == 'b');
            break;
        case 'n':
            endPath(false, false);
            break;
        case 'W':
            clipPending_ = true;
            clipEvenOdd_ = false;
            break;
        case 'g':
        case 'G':
            setDeviceColour(op, c == 'g', ColourSpace::deviceGray());
            break;
        case 'k':
        case 'K':
            setDeviceColour(op, c == 'k', ColourSpace::deviceCmyk());
            break;
        case '\'':
        case '"':
            showText(op, std::string(1, c));
            break;
        default:
            break;
        }
    }

    bool twoLetterOperator(const ContentOperation& op, const std::string& name)
    {
        if (name == "re") {
            buildPath(op, 'r');
        } else if (name == "f*" || name == "B*" || name == "b*") {
            endPath(true, name[0] == 'b');
        } else if (name == "W*") {
            clipPending_ = true;
            clipEvenOdd_ = true;
        } else if (name == "cm") {
            if (count(op) >= 6) {
                gs_.ctm = matrixOf(op).concat(gs_.ctm);
                gs_.pageMatrix = gs_.ctm.concat(frame_->toPage);
            }
        } else if (name == "rg" || name == "RG") {
            setDeviceColour(op, name == "rg", ColourSpace::deviceRgb());
        } else if (name == "cs" || name == "CS") {
            setColourSpace(op, name == "cs");
        } else if (name == "sc" || name == "SC") {
            setColour(op, name == "sc");
        } else if (name == "gs") {
            setExtGState(nameOperand(op));
        } else if (name == "Do") {
            drawXObject(nameOperand(op));
        } else if (name == "BI") {
            addObject(PdfPageObjectKind::image, boundsUnderMatrix(gs_.pageMatrix, { 0, 0, 1, 1 }));
        } else if (name == "sh") {
            shading(nameOperand(op));
        } else {
            return false;
        }
        return true;
    }

    void otherOperator(const ContentOperation& op, const std::string& name)
    {
        if (name == "scn" || name == "SCN") {
            setColour(op, name == "scn");
        }
    }

    // ---- paths and clips ----

    void buildPath(const ContentOperation& op, char c)
    {
        const PdfMatrix& m = gs_.pageMatrix;
        const auto point = [&](std::size_t i) { return apply(m, number(op, i), number(op, i + 1)); };
        const std::size_t n = count(op);
        if (c == 'm' && n >= 2) {
            subpathStart_ = current_ = point(0);
            path_.push_back({ PdfPathSegmentKind::move, current_, {}, {}, false });
        } else if (c == 'l' && n >= 2) {
            current_ = point(0);
            path_.push_back({ PdfPathSegmentKind::line, current_, {}, {}, false });
        } else if (c == 'c' && n >= 6) {
            path_.push_back({ PdfPathSegmentKind::curve, point(4), point(0), point(2), false });
            current_ = point(4);
        } else if (c == 'v' && n >= 4) {
            path_.push_back({ PdfPathSegmentKind::curve, point(2), current_, point(0), false });
            current_ = point(2);
        } else if (c == 'y' && n >= 4) {
            path_.push_back({ PdfPathSegmentKind::curve, point(2), point(0), point(2), false });
            current_ = point(2);
        } else if (c == 'h') {
            if (!path_.empty()) {
                path_.back().closes = true;
            }
            current_ = subpathStart_;
        } else if (c == 'r' && n >= 4) {
            const double x = number(op, 0);
            const double y = number(op, 1);
            const double w = number(op, 2);
            const double h = number(op, 3);
            subpathStart_ = current_ = apply(m, x, y);
            path_.push_back({ PdfPathSegmentKind::move, current_, {}, {}, false });
            path_.push_back({ PdfPathSegmentKind::line, apply(m, x + w, y), {}, {}, false });
            path_.push_back({ PdfPathSegmentKind::line, apply(m, x + w, y + h), {}, {}, false });
            path_.push_back({ PdfPathSegmentKind::line, apply(m, x, y + h), {}, {}, false });
            path_.push_back({ PdfPathSegmentKind::line, current_, {}, {}, true });
        }
    }

    void endPath(bool paints, bool closes)
    {
        if (closes && !path_.empty()) {
            path_.back().closes = true;
        }
        if (paints && !path_.empty()) {
            std::vector<PdfPoint> points;
            points.reserve(path_.size() * 3);
            for (const PdfPathSegment& segment : path_) {
                points.push_back(segment.point);
                if (segment.kind == PdfPathSegmentKind::curve) {
                    points.push_back(segment.control1);
                    points.push_back(segment.control2);
                }
            }
            addObject(PdfPageObjectKind::path, boundsOfPoints(points));
        }
        if (clipPending_ && !path_.empty()) {
            clipSegments_ += path_.size();
            if (clipSegments_ > budget_.maxClipSegments) {
                throw CosParseException("The PDF artwork has too many clipping segments");
            }
            gs_.clip = std::make_shared<const PdfClip>(gs_.clip, PdfClipPath { std::move(path_), clipEvenOdd_, false });
        }
        clipPending_ = false;
        path_.clear();
    }

    // ---- colours and graphics state parameters ----

    void setDeviceColour(const ContentOperation& op, bool fill, const std::shared_ptr<const ColourSpace>& space)
    {
        Colour& colour = fill ? gs_.fill : gs_.stroke;
        colour.space = space;
        colour.pattern = false;
        std::array<double, 4> values {};
        for (std::size_t i = 0; i < space->components(); ++i) {
            values[i] = number(op, i);
        }
        colour.rgb = space->rgb(std::span<const double>(values.data(), space->components()));
    }

    void setColourSpace(const ContentOperation& op, bool fill)
    {
        const auto name = nameOperand(op);
        if (!name) {
            return;
        }
        const auto named = frame_->resources ? cosCast<CosDictionary>(cos_.resolve(frame_->resources->get("ColorSpace"))) : nullptr;
        auto space = ColourSpace::read(cos_, std::make_shared<CosName>(*name), named);
        if (!space) {
            return;
        }
        Colour& colour = fill ? gs_.fill : gs_.stroke;
        colour.pattern = space->family() == ColourSpace::Family::pattern;
        const std::vector<double> initial = space->initial();
        colour.rgb = space->rgb(initial);
        colour.space = std::move(space);
    }

    void setColour(const ContentOperation& op, bool fill)
    {
        Colour& colour = fill ? gs_.fill : gs_.stroke;
        if (colour.space->family() == ColourSpace::Family::pattern) {
            return;
        }
        std::array<double, kMaxComponents> values {};
        const std::size_t n = std::min({ count(op), kMaxComponents, colour.space->components() });
        for (std::size_t i = 0; i < n; ++i) {
            values[i] = number(op, i);
        }
        colour.rgb = colour.space->rgb(std::span<const double>(values.data(), std::min(colour.space->components(), kMaxComponents)));
    }

    void setExtGState(const std::optional<std::string>& name)
    {
        const auto state = resource("ExtGState", name);
        if (!state) {
            return;
        }
        if (const auto alpha = numberOf(cos_.resolve(state->get("ca")))) {
            gs_.fillAlpha = std::isfinite(*alpha) ? std::clamp(*alpha, 0.0, 1.0) : 1;
        }
        if (const auto alpha = numberOf(cos_.resolve(state->get("CA")))) {
            gs_.strokeAlpha = std::isfinite(*alpha) ? std::clamp(*alpha, 0.0, 1.0) : 1;
        }
        if (const auto font = cosCast<CosArray>(cos_.resolve(state->get("Font"))); font && font->size() >= 2) {
            selectFont(cosCast<CosDictionary>(cos_.resolve(font->at(0))), numberOf(cos_.resolve(font->at(1))).value_or(0));
        }
    }

    // ---- XObjects, shadings and objects ----

    std::size_t addObject(PdfPageObjectKind kind, std::optional<PdfRect> bounds)
    {
        if (objects_.size() >= budget_.maxObjects) {
            throw CosParseException("The PDF artwork has too many objects");
        }
        PdfPageObject object;
        object.kind = kind;
        object.parent = frame_->form;
        object.end = objects_.size() + 1;
        object.depth = frame_->depth;
        object.bounds = bounds;
        object.toPage = frame_->toPage;
        object.clip = gs_.clip;
        objects_.push_back(std::move(object));
        return objects_.size() - 1;
    }

    void shading(const std::optional<std::string>& name)
    {
        std::optional<PdfRect> bounds;
        const CosObjectPtr object = resourceObject("Shading", name);
        const auto stream = cosCast<CosStream>(object);
        const auto dictionary = stream ? stream->dictionary() : cosCast<CosDictionary>(object);
        if (dictionary) {
            if (const auto box = pdfRectFrom(cos_, dictionary->get("BBox"))) {
                bounds = boundsUnderMatrix(gs_.pageMatrix, *box);
            }
        }
        if (!bounds) {
            for (const PdfClip* clip = gs_.clip.get(); clip != nullptr; clip = clip->outer().get()) {
                std::vector<PdfPoint> points;
                for (const PdfPathSegment& segment : clip->path().segments) {
                    points.push_back(segment.point);
                }
                if (const auto clipBounds = boundsOfPoints(points)) {
                    bounds = bounds ? bounds->intersect(*clipBounds) : *clipBounds;
                }
            }
        }
        const std::size_t index = addObject(PdfPageObjectKind::shading, bounds);
        objects_[index].resourceName = name;
    }

    void drawXObject(const std::optional<std::string>& name)
    {
        const auto stream = cosCast<CosStream>(resourceObject("XObject", name));
        if (!stream) {
            return;
        }
        const auto subtype = cosCast<CosName>(cos_.resolve(stream->dictionary()->get("Subtype")));
        if (subtype && subtype->value() == "Image") {
            const std::size_t index = addObject(PdfPageObjectKind::image, boundsUnderMatrix(gs_.pageMatrix, { 0, 0, 1, 1 }));
            objects_[index].resourceName = name;
        } else if (subtype && subtype->value() == "Form") {
            drawForm(stream, name);
        }
    }

    void drawForm(const std::shared_ptr<CosStream>& form, const std::optional<std::string>& name)
    {
        if (frame_->depth + 1 > budget_.maxFormDepth) {
            throw CosParseException("The PDF artwork has too many nested forms");
        }
        if (std::find(formStack_.begin(), formStack_.end(), form.get()) != formStack_.end()) {
            throw CosParseException("The PDF artwork contains a recursive form");
        }
        const CosDictionary& dictionary = *form->dictionary();
        const auto values = numbersOf(cos_, dictionary.get("Matrix"));
        const PdfMatrix formMatrix = values && values->size() >= 6 && std::all_of(values->begin(), values->end(), [](double v) {
            return std::isfinite(v);
        }) ? PdfMatrix::row(*values)
           : PdfMatrix::identity();
        const PdfMatrix toPage = formMatrix.concat(gs_.pageMatrix);
        const auto box = pdfRectFrom(cos_, dictionary.get("BBox"));
        const std::size_t index = addObject(PdfPageObjectKind::form, box ? std::optional(boundsUnderMatrix(toPage, *box)) : std::nullopt);
        objects_[index].matrix = formMatrix.concat(gs_.ctm);
        objects_[index].resourceName = name;

        CosBytes content;
        try {
            content = cos_.decodeStreamData(form);
        } catch (const CosException&) {
            // A form whose content cannot be decoded draws nothing.
        }
        const auto ownResources = cosCast<CosDictionary>(cos_.resolve(dictionary.get("Resources")));
        const Frame frame { ownResources ? ownResources : frame_->resources, toPage, index, frame_->depth + 1 };

        const GraphicsState saved = gs_;
        const PdfMatrix savedText = textMatrix_;
        const PdfMatrix savedLine = lineMatrix_;
        gs_.ctm = PdfMatrix::identity();
        gs_.pageMatrix = toPage;
        if (box) {
            PdfClipPath bboxPath;
            const PdfPoint corners[] = { apply(toPage, box->left, box->bottom), apply(toPage, box->right, box->bottom),
                apply(toPage, box->right, box->top), apply(toPage, box->left, box->top) };
            bboxPath.segments.push_back({ PdfPathSegmentKind::move, corners[0], {}, {}, false });
            for (const PdfPoint& corner : { corners[1], corners[2], corners[3], corners[0] }) {
                bboxPath.segments.push_back({ PdfPathSegmentKind::line, corner, {}, {}, false });
            }
            bboxPath.segments.back().closes = true;
            gs_.clip = std::make_shared<const PdfClip>(gs_.clip, std::move(bboxPath));
        }
        formStack_.push_back(form.get());
        run(content.view(), frame);
        formStack_.pop_back();
        gs_ = saved;
        textMatrix_ = savedText;
        lineMatrix_ = savedLine;
        path_.clear();
        clipPending_ = false;
        objects_[index].end = objects_.size();
    }

    // ---- text ----

    bool textOperator(const ContentOperation& op, const std::string& name)
    {
        const std::size_t n = count(op);
        if (name == "BT") {
            textMatrix_ = lineMatrix_ = PdfMatrix::identity();
            textClip_ = false;
        } else if (name == "ET") {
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
                    gs_.leading = -number(op, 1);
                }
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

    void setTextParameter(char which, double value)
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
            gs_.renderMode = value >= 0 && value <= 7 ? static_cast<int>(value) : gs_.renderMode;
            break;
        }
    }

    void nextLine()
    {
        lineMatrix_ = translation(0, -gs_.leading).concat(lineMatrix_);
        textMatrix_ = lineMatrix_;
    }

    void selectFont(const std::shared_ptr<CosDictionary>& fontDict, double size)
    {
        auto found = fonts_.find(fontDict.get());
        if (found == fonts_.end()) {
            Font font { fontDict, GlyphFont::read(cos_, fontDict), fontInfos_.size() };
            fontInfos_.push_back(font.glyphs->info());
            found = fonts_.emplace(fontDict.get(), std::move(font)).first;
        }
        gs_.font = found->second.glyphs.get();
        gs_.fontIndex = found->second.index;
        gs_.fontSize = size;
    }

    void showText(const ContentOperation& op, const std::string& name)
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
        if (!gs_.font) {
            selectFont(nullptr, gs_.fontSize);
        }
        if (op.numbers()) {
            return;
        }
        const auto& operands = op.operands();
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
                    show.position -= *adjustment / 1000 * gs_.fontSize * (show.vertical ? 1 : gs_.horizontalScaling);
                }
            }
        } else if (const auto* string = operands[shownIndex]->as<CosString>()) {
            showString(show, *string);
        }
        finishShow(show);
    }

    struct Show {
        PdfMatrix matrix = PdfMatrix::identity();
        double position = 0;
        bool vertical = false;
        std::optional<std::size_t> object;
    };

    Show startShow()
    {
        Show show;
        show.matrix = textMatrix_.concat(gs_.pageMatrix);
        show.vertical = gs_.font->vertical();
        return show;
    }

    void finishShow(const Show& show)
    {
        textMatrix_ = (show.vertical ? translation(0, show.position) : translation(show.position, 0)).concat(textMatrix_);
        if (gs_.renderMode >= 4 && show.object) {
            textClip_ = true;
        }
    }

    // The text object of the show, made at its first glyph.
    std::size_t textObjectOf(Show& show)
    {
        if (show.object) {
            return *show.object;
        }
        const std::size_t pageObject = addObject(PdfPageObjectKind::text, std::nullopt);
        objects_[pageObject].renderMode = gs_.renderMode;
        objects_[pageObject].textObject = textObjects_.size();
        PdfTextObject object;
        object.pageObject = pageObject;
        object.renderMode = gs_.renderMode;
        object.font = gs_.fontIndex;
        object.fontSize = gs_.fontSize;
        object.matrix = PdfMatrix(gs_.horizontalScaling, 0, 0, 1, 0, gs_.rise).concat(show.matrix);
        object.fill = gs_.fill.rgb;
        object.fill.alpha = static_cast<std::uint8_t>(std::lround(gs_.fillAlpha * 255));
        object.stroke = gs_.stroke.rgb;
        object.stroke.alpha = static_cast<std::uint8_t>(std::lround(gs_.strokeAlpha * 255));
        object.fillIsPattern = gs_.fill.pattern;
        textObjects_.push_back(object);
        show.object = textObjects_.size() - 1;
        return *show.object;
    }

    void showString(Show& show, const CosString& string)
    {
        const GlyphFont& font = *gs_.font;
        codes_.clear();
        font.codes(string.bytes(), codes_);
        const double size = gs_.fontSize;
        const double scale = gs_.horizontalScaling;
        const PdfMatrix& m = show.matrix;
        // The text space's vertical unit on the page: how large the glyphs are drawn.
        const double drawnSize = std::abs(size) * std::hypot(m.c(), m.d());
        const PdfPoint along = show.vertical ? unit(-m.c(), -m.d()) : unit(m.a(), m.b());
        const PdfPoint up = show.vertical ? unit(m.a(), m.b()) : unit(m.c(), m.d());
        const double spaceWidth = font.spaceWidth() / 1000 * std::abs(size) * std::abs(scale) * std::hypot(m.a(), m.b());
        for (const FontCode& code : codes_) {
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
                show.position += (advance + spacing) * scale;
            }
            const std::size_t object = textObjectOf(show);
            textObjects_[object].bounds = unite(textObjects_[object].bounds, box);
            objects_[textObjects_[object].pageObject].bounds = textObjects_[object].bounds;

            text_.clear();
            const bool reliable = font.unicode(code, text_);
            const bool whiteSpace = std::all_of(text_.begin(), text_.end(), isWhiteSpace);
            const GlyphPlacement placement { origin, end, along, up, drawnSize, spaceWidth, whiteSpace };
            if (previous_) {
                insertGap(TextGapRule::between(*previous_, placement));
            }
            previous_ = placement;
            for (const char32_t c : text_) {
                characters_.push_back({ c, false, reliable, box, origin, object, code.code });
            }
        }
    }

    void insertGap(GapInsert insert)
    {
        if (insert == GapInsert::none || characters_.empty()) {
            return;
        }
        const char32_t last = characters_.back().unicode;
        const PdfPoint at = previous_->end;
        const PdfRect empty { at.x, at.y, at.x, at.y };
        if (insert == GapInsert::lineBreak && last != '\n' && last != '\r') {
            characters_.push_back({ '\r', true, true, empty, at, std::nullopt, 0 });
            characters_.push_back({ '\n', true, true, empty, at, std::nullopt, 0 });
        } else if (insert == GapInsert::space && !isWhiteSpace(last)) {
            characters_.push_back({ ' ', true, true, empty, at, std::nullopt, 0 });
        }
    }

    struct Font {
        std::shared_ptr<CosDictionary> dictionary;
        std::unique_ptr<GlyphFont> glyphs;
        std::size_t index;
    };

    PdfDocument& document_;
    CosDocument& cos_;
    const PdfContentBudget& budget_;
    const Frame* frame_ = nullptr;
    GraphicsState gs_;
    PdfMatrix textMatrix_ = PdfMatrix::identity();
    PdfMatrix lineMatrix_ = PdfMatrix::identity();
    bool textClip_ = false;
    std::vector<PdfPathSegment> path_;
    PdfPoint current_;
    PdfPoint subpathStart_;
    bool clipPending_ = false;
    bool clipEvenOdd_ = false;
    std::vector<const CosStream*> formStack_;
    std::unordered_map<const CosDictionary*, Font> fonts_;
    std::vector<FontCode> codes_;
    std::u32string text_;
    std::optional<GlyphPlacement> previous_;
    std::size_t operations_ = 0;
    std::size_t glyphs_ = 0;
    std::size_t clipSegments_ = 0;

    std::vector<PdfTextCharacter> characters_;
    std::vector<PdfTextObject> textObjects_;
    std::vector<PdfTextPageFont> fontInfos_;
    std::vector<PdfPageObject> objects_;
};

} // namespace

PdfPageContent readPageContent(PdfDocument& document, std::int64_t pageIndex, const PdfContentBudget& budget)
{
    return Reader(document, budget).read(pageIndex);
}

} // namespace pdf::detail
