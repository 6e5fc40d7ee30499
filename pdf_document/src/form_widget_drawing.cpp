// The parts every regenerated widget appearance is drawn from: the widget's turn and its oriented
// box, the /MK background and border, the check mark, and the form XObject that holds the drawing.
#include "form_widget_drawing.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "pdf_document/pdf_geometry.h"
#include "pdf_document/pdf_text_box.h"

namespace pdf::detail {

namespace {

// A box h wide and w high about the same centre for quarter turns.
PdfRect orientedWidgetRect(double width, double height, int rotation)
{
    // A widget of 100 by 20 turned by 90 gets left 40, bottom -40, right 60, top 60: 20 wide, 100
    // high and still centred on (50, 10). The negative bottom is intended, since the turn written
    // by beginWidgetOrientation brings the box back onto the widget.
    if (rotation == 0 || rotation == 180) {
        return { 0, 0, width, height };
    }
    return { width / 2 - height / 2, height / 2 - width / 2, width / 2 + height / 2, width / 2 + height / 2 };
}

// The number of components picks the colour space: 1 is gray, 3 is RGB, 4 is CMYK. Another count,
// an empty array included, or an element that is not a number means no colour, and the caller then
// paints nothing. The result is packed as 0xRRGGBB; CMYK 0 1 1 0 gives 0xFF0000.
std::optional<std::uint32_t> characteristicColor(CosDocument& cos, const CosObjectPtr& value)
{
    const auto array = cosCast<CosArray>(cos.resolve(value));
    if (!array) {
        return std::nullopt;
    }
    std::vector<double> components;
    for (const auto& element : *array) {
        const CosObjectPtr number = cos.resolve(element);
        if (const auto* integer = number->as<CosInteger>()) {
            components.push_back(static_cast<double>(integer->value()));
        } else if (const auto* real = number->as<CosReal>()) {
            components.push_back(real->value());
        } else {
            return std::nullopt;
        }
    }
    std::array<double, 3> rgb {};
    if (components.size() == 1) {
        rgb = { components[0], components[0], components[0] };
    } else if (components.size() == 3) {
        rgb = { components[0], components[1], components[2] };
    } else if (components.size() == 4) {
        const double black = 1 - components[3];
        rgb = { (1 - components[0]) * black, (1 - components[1]) * black, (1 - components[2]) * black };
    } else {
        return std::nullopt;
    }
    if (rgb[0] < 0) {
        return std::nullopt;
    }
    std::uint32_t packed = 0;
    for (const double component : rgb) {
        // NaN is handled apart because clamp would let it through and lround has no defined result
        // for it. A component of 0.5 becomes 128.
        const double limited = std::isnan(component) ? 0.0 : std::clamp(component, 0.0, 1.0);
        packed = (packed << 8) | static_cast<std::uint32_t>(std::lround(limited * 255));
    }
    return packed;
}

} // namespace

// The remainder keeps the sign of its left operand, hence the second step: -90 becomes 270 and 450
// becomes 90. The result lies in 0 to 359 and is not snapped to quarter turns.
int normalizedWidgetRotation(std::int64_t rotation) { return static_cast<int>(((rotation % 360) + 360) % 360); }

std::optional<int> declaredWidgetRotation(CosDocument& cos, const CosDictionary& widget)
{
    const auto characteristics = cosCast<CosDictionary>(cos.resolve(widget.get("MK")));
    if (!characteristics) {
        return std::nullopt;
    }
    const CosObjectPtr rotation = cos.resolve(characteristics->get("R"));
    if (const auto* integer = rotation->as<CosInteger>()) {
        return normalizedWidgetRotation(integer->value());
    }
    // The magnitude limit keeps llround within the 64-bit range; a real that is not finite or too
    // large counts as not stated. 89.6 is taken as 90.
    if (const auto* real = rotation->as<CosReal>(); real != nullptr && std::isfinite(real->value()) && std::fabs(real->value()) < 1e15) {
        return normalizedWidgetRotation(static_cast<std::int64_t>(std::llround(real->value())));
    }
    return std::nullopt;
}

void setWidgetRotation(CosDocument& cos, CosDictionary& widget, int rotation)
{
    // The entries are copied because an /MK reached through a reference may be shared with other
    // widgets, which must not turn along with this one. The values themselves stay shared.
    auto characteristics = std::make_shared<CosDictionary>();
    if (const auto present = cosCast<CosDictionary>(cos.resolve(widget.get("MK")))) {
        for (const auto& entry : *present) {
            characteristics->set(entry.key, entry.value);
        }
    }
    const int normalized = normalizedWidgetRotation(rotation);
    if (normalized != 0) {
        characteristics->set("R", std::make_shared<CosInteger>(normalized));
    } else {
        characteristics->remove("R");
    }
    if (characteristics->empty()) {
        widget.remove("MK");
    } else {
        widget.set("MK", characteristics);
    }
}

// The turn is made about the centre of the unrotated box, the point orientedWidgetRect also keeps
// fixed. The graphics state is saved only for a turn other than 0, so endWidgetOrientation must
// get the same rotation or saves and restores no longer balance.
void beginWidgetOrientation(ContentWriter& writer, int rotation, double width, double height)
{
    if (rotation != 0) {
        writer.save();
        writePdfCounterRotation(writer, rotation, width / 2, height / 2);
    }
}

void endWidgetOrientation(ContentWriter& writer, int rotation)
{
    if (rotation != 0) {
        writer.restore();
    }
}

void paintWidgetDecorations(ContentWriter& writer, CosDocument& cos, const CosDictionary& widget, const PdfRect& box)
{
    const auto characteristics = cosCast<CosDictionary>(cos.resolve(widget.get("MK")));
    if (!characteristics) {
        return;
    }
    // Background goes first so that the border lies on top of it; each is optional on its own.
    if (const auto background = characteristicColor(cos, characteristics->get("BG"))) {
        writer.fillColor(*background);
        writer.rect(box.left, box.bottom, box.width(), box.height());
        writer.fill();
    }
    const auto border = characteristicColor(cos, characteristics->get("BC"));
    if (!border) {
        return;
    }
    // The border is 1 wide unless /BS states a number in /W.
    double width = 1;
    if (const auto style = cosCast<CosDictionary>(cos.resolve(widget.get("BS")))) {
        const CosObjectPtr value = cos.resolve(style->get("W"));
        if (const auto* integer = value->as<CosInteger>()) {
            width = static_cast<double>(integer->value());
        } else if (const auto* real = value->as<CosReal>()) {
            width = real->value();
        }
    }
    // Written as a negation so that NaN is turned away together with zero and negative widths.
    if (!(width > 0)) {
        return;
    }
    writer.strokeColor(*border);
    writer.lineWidth(width);
    // A stroke is centred on its path, so the path is moved in by half the width to keep the line
    // inside the box. A box of 100 by 20 with a width of 2 strokes a rectangle of 98 by 18
    // starting at (1, 1).
    writer.rect(box.left + width / 2, box.bottom + width / 2, box.width() - width, box.height() - width);
    writer.stroke();
}

// The mark is laid out in the largest centred square, so it keeps its shape in a long box. In a
// box of 100 by 20 at the origin the square starts at x 40 and the stroke runs (44.4, 10.4),
// (48.4, 6), (55.6, 14.4). Colour, line width and line style stay set afterwards, as nothing is
// saved here.
void paintCheckMark(ContentWriter& writer, const PdfRect& box)
{
    const double side = std::min(box.width(), box.height());
    const double x0 = box.left + (box.width() - side) / 2;
    const double y0 = box.bottom + (box.height() - side) / 2;
    writer.strokeColor(0x000000);
    // The line is 12% of the side but at least 1: a side of 20 gives 2.4, a side of 5 gives 1
    // instead of 0.6.
    writer.lineWidth(std::max(0.12 * side, 1.0));
    writer.roundLines();
    writer.moveTo(x0 + 0.22 * side, y0 + 0.52 * side);
    writer.lineTo(x0 + 0.42 * side, y0 + 0.30 * side);
    writer.lineTo(x0 + 0.78 * side, y0 + 0.72 * side);
    writer.stroke();
}

// The list is empty when /AP or its /N is not a dictionary.
std::vector<std::string> widgetStateNames(CosDocument& cos, const CosDictionary& widget)
{
    std::vector<std::string> states;
    const auto appearances = cosCast<CosDictionary>(cos.resolve(widget.get("AP")));
    const auto normal = appearances ? cosCast<CosDictionary>(cos.resolve(appearances->get("N"))) : nullptr;
    if (normal) {
        for (const auto& entry : *normal) {
            states.push_back(entry.key);
        }
    }
    return states;
}

std::shared_ptr<CosStream> widgetForm(const ContentWriter& writer, double width, double height, std::shared_ptr<CosDictionary> resources)
{
    // No /Matrix is written: a turned widget has its rotation inside the content, so the BBox
    // keeps the unrotated size. The length has to be read before the bytes are moved into the
    // stream.
    Bytes bytes = writer.takeBytes();
    auto dictionary = std::make_shared<CosDictionary>();
    dictionary->set("Type", std::make_shared<CosName>("XObject"));
    dictionary->set("Subtype", std::make_shared<CosName>("Form"));
    dictionary->set("BBox",
        std::make_shared<CosArray>(std::vector<CosObjectPtr> { std::make_shared<CosInteger>(0), std::make_shared<CosInteger>(0),
            std::make_shared<CosReal>(width), std::make_shared<CosReal>(height) }));
    dictionary->set("Length", std::make_shared<CosInteger>(static_cast<std::int64_t>(bytes.size())));
    if (resources) {
        dictionary->set("Resources", std::move(resources));
    }
    return std::make_shared<CosStream>(std::move(dictionary), std::move(bytes));
}

std::optional<WidgetFrame> widgetFrameOf(CosDocument& cos, const CosDictionary& widget, const std::function<int()>& rotation)
{
    const auto rect = pdfRectFrom(cos, widget.get("Rect"));
    // The negated comparisons also refuse a NaN size.
    if (!rect || !(rect->width() > 0) || !(rect->height() > 0)) {
        return std::nullopt;
    }
    WidgetFrame frame { rect->width(), rect->height(), rotation(), {} };
    frame.box = orientedWidgetRect(frame.width, frame.height, frame.rotation);
    return frame;
}

// The opening of a text or list widget's content: marked content, the turn, the decorations and a
void beginTextWidget(ContentWriter& writer, CosDocument& cos, const CosDictionary& widget, const WidgetFrame& frame)
{
    writer.raw("/Tx BMC");
    // Decorations are painted before the clip is set, otherwise the inset of 1 would cut into the
    // border. The inner save holds the clip, which stays in force for whatever the caller draws
    // until endTextWidget.
    beginWidgetOrientation(writer, frame.rotation, frame.width, frame.height);
    writer.save();
    paintWidgetDecorations(writer, cos, widget, frame.box);
    writer.rect(frame.box.left + 1, frame.box.bottom + 1, frame.box.width() - 2, frame.box.height() - 2);
    writer.clip();
}

void endTextWidget(ContentWriter& writer, const WidgetFrame& frame)
{
    // Closes in the reverse order of beginTextWidget: first the clip, then the turn, then the
    // marked content. The frame must be the one used for opening, since its rotation decides
    // whether a second restore is written.
    writer.restore();
    endWidgetOrientation(writer, frame.rotation);
    writer.raw("EMC");
}

} // namespace pdf::detail
