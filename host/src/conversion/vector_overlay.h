#pragma once

#include <palvex_pdf/core/secure_bytes.h>

#include <optional>

namespace pdf {
class PdfPage;
} // namespace pdf

namespace host {

// The paths a page's own content paints (rules, frames, table borders, filled shapes), as one
// transparent PNG of the whole page in the page space (PageSpace), to be set behind the page's
// text: min(2, 2600 / the page's longer side) pixels per point, each side the ceiling of its
// length, the page's lower edge on the image's lower edge.
//
// Only the path operators are followed (q Q cm w m l c v y h re W W* n S s f F f* B B* b b*) with
// the colour operators rg RG g G k K sc scn SC SCN; text, pictures, shadings, dashes, caps, joins,
// transparency and forms are left out, and colour spaces are not tracked: "sc" and its kin take
// four numbers as CMYK, three as RGB and one as gray, and anything else changes nothing. A filled
// path at least 0.95 of the crop box each way in its own user space, filled in white (every
// component above 0.97), is the page's background and is left out.
//
// None when no path was painted, the content does not parse, or the image cannot be made.
[[nodiscard]] std::optional<app::SecureBytes> vectorOverlay(const pdf::PdfPage& page);

} // namespace host
