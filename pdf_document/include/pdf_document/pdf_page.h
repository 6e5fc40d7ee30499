#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_object.h"
#include "pdf_document/pdf_rect.h"

namespace pdf {

class PdfAnnotation;
class PdfDocument;

namespace detail {

// The attributes a page inherits from the Pages nodes above it (ISO 32000-1, 7.7.3.4).
struct Inherited {
    std::shared_ptr<CosDictionary> resources;
    std::shared_ptr<CosArray> mediaBox;
    std::shared_ptr<CosArray> cropBox;
    std::optional<std::int64_t> rotate;

    // The node's own values where they resolve to the right kind, the held ones elsewhere. A real
    // /Rotate does not count.
    [[nodiscard]] Inherited mergedWith(const CosDictionary& node, CosDocument& cos) const
    {
        return overriddenBy(ownOf(node, cos));
    }
    // The values of `own` that are present, the held ones elsewhere.
    [[nodiscard]] Inherited overriddenBy(const Inherited& own) const;
    // The node's own values that resolve to the right kind.
    [[nodiscard]] static Inherited ownOf(const CosDictionary& node, CosDocument& cos);
};

} // namespace detail

// One page: a leaf of the page tree with the attributes it inherited when it was found. Valid while
// its document lives; made only by the document.
class PdfPage {
    struct Key { };
    friend class PdfDocument;
    friend class PdfEditor;

public:
    using Annotations = std::vector<std::shared_ptr<const PdfAnnotation>>;

    PdfPage(Key, PdfDocument& document, std::shared_ptr<CosDictionary> dictionary, detail::Inherited inherited);
    PdfPage(const PdfPage&) = delete;
    PdfPage& operator=(const PdfPage&) = delete;

    [[nodiscard]] PdfDocument& document() const { return *document_; }
    [[nodiscard]] const std::shared_ptr<CosDictionary>& dictionary() const { return dictionary_; }

    // The own or inherited /MediaBox; 0 0 612 792 when it is missing, malformed or without area.
    [[nodiscard]] PdfRect mediaBox() const;
    // The own or inherited /CropBox clipped to the media box; the media box when the crop box is
    // missing, has no area, or lies outside the media box.
    [[nodiscard]] PdfRect cropBox() const;
    // 0, 90, 180 or 270: /Rotate taken into 0..359 and floored to a multiple of 90. Only an
    // integer counts.
    [[nodiscard]] int rotation() const;
    // The own or inherited /Resources; a new detached dictionary when there is none.
    [[nodiscard]] std::shared_ptr<CosDictionary> resources() const;
    // Page content beyond this, all streams together, is no page anyone draws: it fails as too
    // long instead of being decoded for every reader of the page.
    static constexpr std::size_t kMaxContentBytes = std::size_t { 64 } << 20;

    // The decoded content streams joined by line feeds; streams that fail to decode are left out.
    // More than kMaxContentBytes is CosParseException "The PDF page content is too long".
    [[nodiscard]] Bytes contentBytes() const;
    // One annotation per /Annots entry that resolves to a dictionary. The same list is returned
    // while the /Annots array is the same object with the same length.
    [[nodiscard]] std::shared_ptr<const Annotations> annotations() const;

private:
    // The raw own-or-inherited box arrays.
    [[nodiscard]] std::shared_ptr<CosArray> mediaBoxArray() const;
    [[nodiscard]] std::shared_ptr<CosArray> cropBoxArray() const;
    // A rectangle that exists with positive width and height (NaN has none).
    [[nodiscard]] static bool hasArea(const std::optional<PdfRect>& rect);

    template <class T> [[nodiscard]] std::shared_ptr<T> own(const char* key, const std::shared_ptr<T>& inherited) const;

    PdfDocument* document_;
    std::shared_ptr<CosDictionary> dictionary_;
    detail::Inherited inherited_;

    struct AnnotationCache {
        std::shared_ptr<const Annotations> list;
        CosObjectPtr source;
        std::int64_t length = -1;
    };
    mutable AnnotationCache annotationCache_;
};

} // namespace pdf
