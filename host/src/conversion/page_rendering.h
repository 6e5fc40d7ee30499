#pragma once

#include "conversion/page_space.h"

#include <pdf_document/pdf_rect.h>

#include <QImage>
#include <QSize>

class QPdfDocument;

namespace host {

// A page as QtPdf draws it, together with the page's geometry as our engine reads it (QtPdf's own
// page sizes are not used): the Word conversion's renderings of the displayed page.
//
// Every rendering is made in bands of about a million pixels (QtPdf works behind one lock that
// the viewer shares), onto opaque white (QtPdf renders onto transparency), annotations drawn.
struct PageRendering {
    QPdfDocument& document;
    int pageIndex = 0;
    PageSpace space;

    // The pixels that show `region` (in the page space) at `scale` pixels per point: each side
    // the ceiling of its length times the scale, at least 1. Empty when the region or the scale
    // is not finite or not positive.
    [[nodiscard]] static QSize pixelSize(const pdf::PdfRect& region, double scale);

    // The whole page stretched onto exactly `pixels`. A null image when QtPdf could not render it.
    [[nodiscard]] QImage renderPage(QSize pixels) const;
    // The part of the page in `region` at `scale` pixels per point, upright, its lower-left corner
    // at the image's lower-left corner; what lies outside the page stays white. A null image when
    // the size is empty or QtPdf could not render it.
    [[nodiscard]] QImage renderRegion(const pdf::PdfRect& region, double scale) const;
};

} // namespace host
