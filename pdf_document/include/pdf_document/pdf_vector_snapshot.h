#pragma once

#include <memory>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_object.h"
#include "pdf_cos/pdf_matrix.h"

namespace pdf {

// A region of a page captured with what it draws (content and the appearances of the visible
// annotations over it), detached from the document it came from, to be pasted as a stamp.
struct PdfVectorSnapshot {
    // The region's size as displayed (width and height swapped for a page turned by 90 or 270).
    double width = 0;
    double height = 0;
    // Content-stream bytes in page space.
    Bytes content;
    // A detached copy of the page's resources (no references inside) with the appearances added.
    // Never changed after capture: every paste copies it.
    std::shared_ptr<const CosDictionary> resources;
    // Page space to the snapshot's space, whose origin is the region's displayed lower-left corner.
    PdfMatrix matrix = PdfMatrix::identity();
};

} // namespace pdf
