#include "palvex_pdf/pdf/pdf_note_hit_test.h"

#include <cmath>

namespace app {
namespace {
namespace notehit {

// How far around its icon a note still counts as tapped: a fingertip or a loose click.
constexpr double grow = 4;

bool holds(const PdfAnnotationInfo& note, double x, double y)
{
    const pdf::PdfRect& crop = note.cropBox;
    if (x < 0 || x > crop.width() || y < 0 || y > crop.height()) {
        return false;
    }
    const double pageX = crop.left + x;
    const double pageY = crop.bottom + y;
    const pdf::PdfRect& r = note.rect;
    return pageX >= r.left - grow && pageX <= r.right + grow && pageY >= r.bottom - grow && pageY <= r.top + grow;
}

} // namespace notehit
} // namespace

std::optional<PdfAnnotationInfo> findNoteAtPagePoint(const QList<PdfAnnotationInfo>& notes, qint64 pageIndex, double x, double y)
{
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return std::nullopt;
    }
    std::optional<PdfAnnotationInfo> found;
    for (const PdfAnnotationInfo& note : notes) {
        if (note.pageIndex == pageIndex && note.subtype == QLatin1String("Text") && notehit::holds(note, x, y)) {
            found = note;
        }
    }
    return found;
}

} // namespace app
