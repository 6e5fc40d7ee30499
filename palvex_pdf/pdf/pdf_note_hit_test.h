#pragma once

#include "palvex_pdf/pdf/annotation_manager.h"

#include <QList>

#include <optional>

namespace app {

// The sticky note under a tap, so the reader can open it: among the listed Text annotations of the
// page, the last one whose rectangle, grown by 4 points on every side, holds the point. The point
// is measured from the lower-left corner of the page's crop box and must lie within the crop box.
// Later annotations are drawn above earlier ones, so the topmost note wins.
[[nodiscard]] std::optional<PdfAnnotationInfo> findNoteAtPagePoint(const QList<PdfAnnotationInfo>& notes, qint64 pageIndex, double x,
                                                                   double y);

} // namespace app
