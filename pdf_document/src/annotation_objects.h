#pragma once

// The objects every annotation written by the editor is made of: the markup dictionary, the
// appearance form and its resources, the opacity state, the border style, the standard-font
// resource, the annotation name, and the turning of appearances on rotated pages.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_object.h"
#include "pdf_cos/pdf_matrix.h"
#include "pdf_document/content_writer.h"
#include "pdf_document/pdf_rect.h"
#include "pdf_document/pdf_standard_font.h"

namespace pdf::detail {

// Annotation flags of everything written here: Print.
inline constexpr std::int64_t kPrintFlag = 4;

// The rectangle as four reals.
[[nodiscard]] std::shared_ptr<CosArray> rectArray(const PdfRect& rect);
// The colour as three reals.
[[nodiscard]] std::shared_ptr<CosArray> colorArray(std::uint32_t rgb);

// /Type /Annot, /Subtype, /Rect, /F 4, /C, then /Contents and /T when given, in that order.
[[nodiscard]] std::shared_ptr<CosDictionary> markupDict(std::string_view subtype, const PdfRect& rect, std::uint32_t color,
    const std::optional<std::string>& contents = std::nullopt, const std::optional<std::string>& author = std::nullopt);

// An unfiltered form XObject whose /BBox is the rectangle (no /Matrix: drawn in page space).
[[nodiscard]] std::shared_ptr<CosStream> form(
    const PdfRect& rect, const ContentWriter& content, std::shared_ptr<CosDictionary> resources = nullptr);

// /ExtGState << /GS0 … >>, /Font, /XObject as given; none when all three are absent.
[[nodiscard]] std::shared_ptr<CosDictionary> resources(std::shared_ptr<CosDictionary> graphicsState,
    std::shared_ptr<CosDictionary> font = nullptr, std::shared_ptr<CosDictionary> xObject = nullptr);

// The ExtGState of an opacity below 1 (and the Multiply blend mode when asked); none otherwise.
[[nodiscard]] std::shared_ptr<CosDictionary> alphaState(double opacity, bool multiply = false);

// /Type /Border /W width /S /S.
[[nodiscard]] std::shared_ptr<CosDictionary> borderStyle(double width);

// { resourceName: a Type1 font with WinAnsiEncoding and the face's widths for codes 32 to 255 }.
[[nodiscard]] std::shared_ptr<CosDictionary> standardFontResource(const PdfStandardFont& face);
// The same for Helvetica under another resource name, for form appearances.
[[nodiscard]] std::shared_ptr<CosDictionary> helveticaResource(const std::string& resourceName);

// A random version-4 UUID in lower-case hexadecimal, 8-4-4-4-12.
[[nodiscard]] std::string generateAnnotationName();

// The appearance's /Matrix: its first six elements, each number as it is and anything else the
// identity's value at that place; the identity without a usable array.
[[nodiscard]] PdfMatrix formMatrix(CosDocument& cos, const CosStream& appearance);

// The first free name of the prefix and a counter, which moves past every name tried.
[[nodiscard]] std::string freeResourceName(const CosDictionary& names, const std::string& prefix, int& counter);

// The rectangle content is laid out in on a page turned by `rotation`: for 90 and 270 the
// rectangle turned a quarter about its centre.
[[nodiscard]] PdfRect orientedVisualRect(const PdfRect& rect, int rotation);
// The counter-rotation about the rectangle's centre.
void orientedCounterRotation(ContentWriter& writer, const PdfRect& rect, int rotation);

} // namespace pdf::detail
