// The page's content and its forms read operation by operation: the q/Q stack, the resources of
// each container, the dispatch of operators, and the page objects that XObjects, shadings and
// inline images make.
#include "page_content_reader.h"

#include <algorithm>
#include <cmath>

#include "cos_numbers.h"
#include "page_content_state.h"
#include "pdf_cos/content_stream_parser.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_document.h"

namespace pdf::detail {
namespace content_reading {

// An operation with purely numeric operands keeps them in a separate form without names, so it
// gives nullopt, as do a missing operand and one of another type.
std::optional<std::string> nameOperand(const ContentOperation& op, std::size_t index)
{
    if (op.numbers()) {
        return std::nullopt;
    }
    const auto& operands = op.operands();
    const auto* name = index < operands.size() && operands[index] ? operands[index]->as<CosName>() : nullptr;
    return name ? std::optional<std::string>(name->value()) : std::nullopt;
}

// content must stay alive until run returns, because the cursor reads from it. The collected
// vectors are moved out at the end, so a Reader serves one page.
PdfPageContent Reader::read(std::int64_t pageIndex)
{
    const std::shared_ptr<PdfPage> page = document_.page(pageIndex);
    const Bytes content = page->contentBytes();
    run(content, Frame { page->resources(), PdfMatrix::identity(), std::nullopt, 0 });
    return { PdfTextPage(std::move(characters_), std::move(textObjects_), std::move(fontInfos_)),
        PdfPageObjects(std::move(objects_)) };
}

// Runs the content of one container, the page or a form, under its frame. Each call has its own
// stack of saved states, so a Q in a form cannot pop a state of the page, and the enclosing frame
// is put back at the end.
void Reader::run(ByteView content, const Frame& frame)
{
    const Frame* outer = frame_;
    frame_ = &frame;
    std::vector<GraphicsState> saved;
    std::size_t uncounted = 0;
    ContentOperationCursor cursor = ContentStreamParser::cursor(content);
    for (;;) {
        std::optional<ContentOperation> op;
        // Only the parsing is guarded. The budget check and step throw the same exception type,
        // also from forms run inside step, and those must end the reading rather than pass as
        // damaged content.
        try {
            if (!cursor.nextOperator()) {
                break;
            }
            op.emplace(cursor.takeOperation());
        } catch (const CosParseException&) {
            // Damaged content is read up to its last complete operation.
            break;
        }
        // operations_ belongs to the Reader, so a form's operations count against the page's
        // budget, again each time it is drawn.
        if (++operations_ > budget_.maxOperations) {
            throw CosParseException("The PDF page content is too long");
        }
        const std::string& name = op->operatorName();
        if (name == "q") {
            if (saved.size() < kMaxSavedGraphicsStates) {
                saved.push_back(gs_);
            } else {
                // Beyond the limit a q is only counted, so that its Q does not pop a state saved
                // by an outer q. After two such q, the next two Q lower the count and the third
                // restores a state.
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

std::shared_ptr<CosDictionary> Reader::resource(std::string_view category, const std::optional<std::string>& name)
{
    if (!name || !frame_->resources) {
        return nullptr;
    }
    const auto group = cosCast<CosDictionary>(cos_.resolve(frame_->resources->get(category)));
    return group ? cosCast<CosDictionary>(cos_.resolve(group->get(*name))) : nullptr;
}

// Like resource, but without the cast to a dictionary, since XObjects are streams and a shading
// may be either.
CosObjectPtr Reader::resourceObject(std::string_view category, const std::optional<std::string>& name)
{
    if (!name || !frame_->resources) {
        return nullptr;
    }
    const auto group = cosCast<CosDictionary>(cos_.resolve(frame_->resources->get(category)));
    return group ? cos_.resolve(group->get(*name)) : nullptr;
}

// Missing, non-numeric and non-finite operands all read as 0, so a caller to which a missing
// operand matters checks count first.
double Reader::number(const ContentOperation& op, std::size_t i)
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

std::size_t Reader::count(const ContentOperation& op) { return op.numbers() ? op.numbers()->size() : op.operands().size(); }

PdfMatrix Reader::matrixOf(const ContentOperation& op)
{
    return { number(op, 0), number(op, 1), number(op, 2), number(op, 3), number(op, 4), number(op, 5) };
}

// Dispatches by the length of the name. Two-letter handlers report whether they knew the operator,
// so textOperator sees only what twoLetterOperator declined.
void Reader::step(const ContentOperation& op, const std::string& name)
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

void Reader::stepShort(const ContentOperation& op, char c)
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
        // s and b close the path before painting. Fills and strokes make the same kind of object;
        // no paint style is passed on.
        endPath(true, c == 's' || c == 'b');
        break;
    case 'n':
        endPath(false, false);
        break;
    case 'W':
        // W only marks the path; endPath applies the clip once the path has been painted or
        // dropped.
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

bool Reader::twoLetterOperator(const ContentOperation& op, const std::string& name)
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
            // The new matrix applies first, then the old one: after a scale by 2, a cm that shifts
            // by 10 takes x = 1 to 11 and then to 22. pageMatrix is ctm followed by the frame's
            // toPage, so both must change together.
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

void Reader::otherOperator(const ContentOperation& op, const std::string& name)
{
    if (name == "scn" || name == "SCN") {
        setColour(op, name == "scn");
    }
}

// Adds an object without children: end is one past its own index. drawForm raises it later, so a
// form at 3 with children at 4 and 5 goes from 4 to 6. The index is returned because references
// into objects_ may not survive its growth.
std::size_t Reader::addObject(PdfPageObjectKind kind, std::optional<PdfRect> bounds)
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

void Reader::shading(const std::optional<std::string>& name)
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
        // Without a usable BBox the shading fills the clip, so the boxes of the clip and its outer
        // clips are intersected: 0 to 100 and 50 to 200 leave 50 to 100. With no clip either, the
        // object has no bounds.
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

void Reader::drawXObject(const std::optional<std::string>& name)
{
    const auto stream = cosCast<CosStream>(resourceObject("XObject", name));
    if (!stream) {
        return;
    }
    const auto subtype = cosCast<CosName>(cos_.resolve(stream->dictionary()->get("Subtype")));
    if (subtype && subtype->value() == "Image") {
        // An image fills the unit square of user space: under the matrix 200 0 0 100 50 60 it
        // covers x from 50 to 250 and y from 60 to 160.
        const std::size_t index = addObject(PdfPageObjectKind::image, boundsUnderMatrix(gs_.pageMatrix, { 0, 0, 1, 1 }));
        objects_[index].resourceName = name;
    } else if (subtype && subtype->value() == "Form") {
        drawForm(stream, name);
    }
}

void Reader::drawForm(const std::shared_ptr<CosStream>& form, const std::optional<std::string>& name)
{
    if (frame_->depth + 1 > budget_.maxFormDepth) {
        throw CosParseException("The PDF artwork has too many nested forms");
    }
    // Only forms still being drawn are on the stack, so one form may be used twice in a row, while
    // one that reaches itself through others throws.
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
    // Added before the content is run, so the form precedes its children and they can name it as
    // their parent by index.
    const std::size_t index = addObject(PdfPageObjectKind::form, box ? std::optional(boundsUnderMatrix(toPage, *box)) : std::nullopt);
    // This matrix leads to the enclosing container's space, whereas toPage leads all the way to
    // the page.
    objects_[index].matrix = formMatrix.concat(gs_.ctm);
    objects_[index].resourceName = name;

    CosBytes content;
    try {
        content = cos_.decodeStreamData(form, std::nullopt, PdfPage::kMaxContentBytes);
    } catch (const CosWorkLimitException&) {
        // Passed on, so that the work limit ends the reading instead of looking like an
        // undecodable form.
        throw;
    } catch (const CosException&) {
        // A form whose content cannot be decoded, or is longer than any page's, draws nothing.
    }
    const auto ownResources = cosCast<CosDictionary>(cos_.resolve(dictionary.get("Resources")));
    // A form without Resources of its own uses those of its container.
    const Frame frame { ownResources ? ownResources : frame_->resources, toPage, index, frame_->depth + 1 };

    // run undoes only what a Q in the form undoes, so the rest is restored from these copies. The
    // text matrices are kept outside GraphicsState and need their own.
    const GraphicsState saved = gs_;
    const PdfMatrix savedText = textMatrix_;
    const PdfMatrix savedLine = lineMatrix_;
    gs_.ctm = PdfMatrix::identity();
    gs_.pageMatrix = toPage;
    if (box) {
        PdfClipPath bboxPath;
        // The corners are mapped singly, so under a rotation the clip is the turned rectangle and
        // not its upright bounds.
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
    // A path or W left unfinished by the form must not reach the container's next painting
    // operator.
    clearPath();
    clipPending_ = false;
    // The objects added since index are the form's descendants, those of nested forms included.
    objects_[index].end = objects_.size();
}

} // namespace content_reading

PdfPageContent readPageContent(PdfDocument& document, std::int64_t pageIndex, const PdfContentBudget& budget)
{
    return content_reading::Reader(document, budget).read(pageIndex);
}

} // namespace pdf::detail
