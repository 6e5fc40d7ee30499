#pragma once

#include "conversion/page_rendering.h"
#include "conversion/text_line.h"

#include <palvex_pdf/core/secure_bytes.h>

#include <pdf_document/pdf_rect.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace pdf {
class PdfPage;
} // namespace pdf

namespace host {

// The pictures of a page that a Word document carries as pictures of their own, found in the
// page's content and later rendered from the page. Everything is in the page space (PageSpace).

// One picture of a page.
struct ImagePlacement {
    // Within the crop box (the page space's bounds) once selected by standaloneImages.
    pdf::PdfRect bounds;

    friend bool operator==(const ImagePlacement&, const ImagePlacement&) = default;
};

// At most this many pictures are recorded for one page; further ones are not looked at.
inline constexpr std::size_t maxImagePlacements = 50;
// Pictures narrower or lower than this (in points) are not carried.
inline constexpr double minImageSide = 8;

// The image XObjects the page's own content draws ("Do"), each as the unit square under the CTM,
// cut to the rectangular clip in force, in content order. Only q, Q, cm, re, W, W*, n and Do are
// followed: a clip counts only when made by "re" ... "W" (or "W*") ... "n", forms are not entered
// and inline images are not seen. Content that does not parse gives no pictures at all.
[[nodiscard]] std::vector<ImagePlacement> imagePlacements(const pdf::PdfPage& page);

// Whether a text line lies mostly inside a picture: at least 0.85 of its area within it. The
// text of such a line is shown by the picture itself.
[[nodiscard]] bool liesMostlyInside(const pdf::PdfRect& line, const pdf::PdfRect& picture);

// The pictures of imagePlacements worth carrying, each cut to the crop box: at least 8 points each
// way once cut, every text line it overlaps lying mostly inside it (liesMostlyInside) unless it
// is a small picture in the header zone (its top in the top quarter of the page, narrower than
// 0.35 of the page's width), and not the same as one already kept (the same rectangle rounded to
// whole points; the first is kept).
[[nodiscard]] std::vector<ImagePlacement> standaloneImages(const pdf::PdfPage& page, const std::vector<TextLine>& lines);
// The same selection over placements already found.
[[nodiscard]] std::vector<ImagePlacement> selectStandaloneImages(const std::vector<ImagePlacement>& placements,
                                                                 const pdf::PdfRect& crop, const std::vector<TextLine>& lines);

// A PNG of everything the page shows within `bounds` (the picture and whatever lies on it), on
// white, at min(2.5, 2000 / its longer side) pixels per point. None when the bounds are not
// finite and positive, or rendering or encoding fails.
[[nodiscard]] std::optional<app::SecureBytes> renderImage(const PageRendering& page, const pdf::PdfRect& bounds);

} // namespace host
