#pragma once

// The parts every regenerated widget appearance is drawn from: the widget's turn (its /MK /R) and its
// oriented box, the /MK background and border, the check mark, and the form XObject that holds the
// drawing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_object.h"
#include "pdf_document/content_writer.h"
#include "pdf_document/pdf_rect.h"

namespace pdf::detail {

[[nodiscard]] int normalizedWidgetRotation(std::int64_t rotation);
// The widget's own /MK /R, when it states one as a number.
[[nodiscard]] std::optional<int> declaredWidgetRotation(CosDocument& cos, const CosDictionary& widget);
// A fresh /MK with /R set (or removed for 0); an /MK left empty is removed.
void setWidgetRotation(CosDocument& cos, CosDictionary& widget, int rotation);

void beginWidgetOrientation(ContentWriter& writer, int rotation, double width, double height);
void endWidgetOrientation(ContentWriter& writer, int rotation);
// The /MK background and border (of the /BS width) of the widget, when it has them.
void paintWidgetDecorations(ContentWriter& writer, CosDocument& cos, const CosDictionary& widget, const PdfRect& box);
void paintCheckMark(ContentWriter& writer, const PdfRect& box);

// The appearance states of the widget's /AP /N, in stored order.
[[nodiscard]] std::vector<std::string> widgetStateNames(CosDocument& cos, const CosDictionary& widget);

// The writer's drawing as a form XObject of the widget's unrotated size.
[[nodiscard]] std::shared_ptr<CosStream> widgetForm(
    const ContentWriter& writer, double width, double height, std::shared_ptr<CosDictionary> resources);

// What drawing a widget needs of its geometry: the unrotated size, the turn and the oriented box.
struct WidgetFrame {
    double width = 0;
    double height = 0;
    int rotation = 0;
    PdfRect box;
};

// None for a widget without a rectangle of positive size; the rotation is asked only otherwise.
[[nodiscard]] std::optional<WidgetFrame> widgetFrameOf(CosDocument& cos, const CosDictionary& widget, const std::function<int()>& rotation);

// The opening of a text or list widget's content: marked content, the turn, the decorations and a
// clip inset by 1.
void beginTextWidget(ContentWriter& writer, CosDocument& cos, const CosDictionary& widget, const WidgetFrame& frame);
void endTextWidget(ContentWriter& writer, const WidgetFrame& frame);

} // namespace pdf::detail
