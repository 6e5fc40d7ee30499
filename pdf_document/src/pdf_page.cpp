/*
 * Answers questions about one page by reading its dictionary on demand and falling back to values
 * inherited from the page tree. ownOf picks the inheritable entries out of one node and
 * overriddenBy merges them with those of a nearer node; a page receives the merged set at
 * construction. The box, rotation and resource getters look at the page's own entry first, then at
 * that set, and end in a usable default. Box and rotation values are worked out anew on each call,
 * so an edited dictionary shows at once, while the annotation list is cached.
 */
#include "pdf_document/pdf_page.h"

#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_annotation.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_geometry.h"

namespace pdf {
namespace detail {

// An entry of the wrong type comes out empty, just like a missing one, so a damaged node does not
// hide a good value from further up.
Inherited Inherited::ownOf(const CosDictionary& node, CosDocument& cos)
{
    Inherited own;
    own.resources = cosCast<CosDictionary>(cos.resolve(node.get("Resources")));
    own.mediaBox = cosCast<CosArray>(cos.resolve(node.get("MediaBox")));
    own.cropBox = cosCast<CosArray>(cos.resolve(node.get("CropBox")));
    if (const auto* value = cos.resolve(node.get("Rotate"))->as<CosInteger>()) {
        own.rotate = value->value();
    }
    return own;
}

// Call this on the values from above, with the nearer node's as argument. Each entry is chosen by
// itself, so a node that sets only Rotate keeps the MediaBox from above. For rotate the test is
// whether a value is present, so an explicit 0 overrides an inherited 90.
Inherited Inherited::overriddenBy(const Inherited& own) const
{
    return { own.resources ? own.resources : resources, own.mediaBox ? own.mediaBox : mediaBox,
        own.cropBox ? own.cropBox : cropBox, own.rotate ? own.rotate : rotate };
}

} // namespace detail

namespace {

// Letter, the size ISO 32000 readers assume for a page without a usable media box.
constexpr PdfRect kDefaultMediaBox { 0, 0, 612, 792 };

} // namespace

PdfPage::PdfPage(Key, PdfDocument& document, std::shared_ptr<CosDictionary> dictionary, detail::Inherited inherited)
    : document_(&document), dictionary_(std::move(dictionary)), inherited_(std::move(inherited))
{
}

template <class T> std::shared_ptr<T> PdfPage::own(const char* key, const std::shared_ptr<T>& inherited) const
{
    if (auto value = cosCast<T>(document_->cos().resolve(dictionary_->get(key)))) {
        return value;
    }
    return inherited;
}

std::shared_ptr<CosArray> PdfPage::mediaBoxArray() const { return own("MediaBox", inherited_.mediaBox); }

std::shared_ptr<CosArray> PdfPage::cropBoxArray() const { return own("CropBox", inherited_.cropBox); }

// A missing rectangle, a zero or negative extent and a NaN edge all fail here, because a
// comparison with NaN is false.
bool PdfPage::hasArea(const std::optional<PdfRect>& rect)
{
    return rect && rect->right - rect->left > 0 && rect->top - rect->bottom > 0;
}

PdfRect PdfPage::mediaBox() const
{
    const auto box = pdfRectFrom(document_->cos(), mediaBoxArray());
    return hasArea(box) ? *box : kDefaultMediaBox;
}

PdfRect PdfPage::cropBox() const
{
    const PdfRect media = mediaBox();
    const auto crop = pdfRectFrom(document_->cos(), cropBoxArray());
    if (!hasArea(crop)) {
        return media;
    }
    // With a media box of 0 0 612 792, a crop box of -10 0 300 900 becomes 0 0 300 792. A crop box
    // lying wholly outside gives an overlap with negative extent, and the media box is used.
    const PdfRect overlap = crop->intersect(media);
    return hasArea(overlap) ? overlap : media;
}

int PdfPage::rotation() const
{
    std::int64_t rotate = 0;
    if (const auto* value = document_->cos().resolve(dictionary_->get("Rotate"))->as<CosInteger>()) {
        rotate = value->value();
    } else if (inherited_.rotate) {
        rotate = *inherited_.rotate;
    }
    // The added 360 brings negative angles into 0..359 before rounding down to a quarter turn: -90
    // gives 270, 450 gives 90, and 100 gives 90.
    const std::int64_t turned = ((rotate % 360) + 360) % 360;
    return static_cast<int>(turned - turned % 90);
}

std::shared_ptr<CosDictionary> PdfPage::resources() const
{
    if (auto value = own("Resources", inherited_.resources)) {
        return value;
    }
    // The result is never null, but this empty dictionary is not stored in the page; a caller that
    // fills it has to set it there itself.
    return std::make_shared<CosDictionary>();
}

Bytes PdfPage::contentBytes() const
{
    CosDocument& cos = document_->cos();
    const CosObjectPtr contents = cos.resolve(dictionary_->get("Contents"));
    std::vector<std::shared_ptr<CosStream>> parts;
    if (auto stream = cosCast<CosStream>(contents)) {
        parts.push_back(std::move(stream));
    } else if (const auto* array = contents->as<CosArray>()) {
        for (const CosObjectPtr& item : *array) {
            if (auto part = cosCast<CosStream>(cos.resolve(item))) {
                parts.push_back(std::move(part));
            }
        }
    }
    Bytes out;
    for (const auto& part : parts) {
        CosBytes decoded;
        // The streams and the line feeds between them share the cap.
        const std::size_t room = kMaxContentBytes - std::min(kMaxContentBytes, out.size() + (out.empty() ? 0 : 1));
        // The min above keeps the unsigned subtraction from wrapping once the output has reached
        // the cap.
        try {
            decoded = cos.decodeStreamData(part, std::nullopt, room);
        } catch (const CosParseException& failure) {
            // Running over the cap ends the whole read, while other parse failures and unsupported
            // filters cost only the stream concerned.
            if (isDecodedTooLarge(failure)) {
                throw CosParseException("The PDF page content is too long");
            }
            continue;
        } catch (const UnsupportedFilterException&) {
            continue;
        }
        // The line feed keeps the last token of one stream from running into the first token of
        // the next.
        if (!out.empty()) {
            out.push_back(10);
        }
        out.insert(out.end(), decoded.begin(), decoded.end());
    }
    return out;
}

std::shared_ptr<const PdfPage::Annotations> PdfPage::annotations() const
{
    const CosObjectPtr annots = document_->cos().resolve(dictionary_->get("Annots"));
    const auto* array = annots->as<CosArray>();
    // A length of -1 stands for an entry that is no array. Object identity and length together
    // form the cache key, so adding an annotation to the same array still forces a new list.
    const std::int64_t length = array ? static_cast<std::int64_t>(array->size()) : -1;
    if (annotationCache_.list && annotationCache_.source == annots && annotationCache_.length == length) {
        return annotationCache_.list;
    }
    auto list = std::make_shared<Annotations>();
    if (array != nullptr) {
        for (const CosObjectPtr& item : *array) {
            if (auto dictionary = cosCast<CosDictionary>(document_->cos().resolve(item))) {
                list->push_back(PdfAnnotation::fromDict(*document_, std::move(dictionary)));
            }
        }
    }
    // The cache swaps in a new list instead of editing the old one, so callers still holding the
    // old one are not disturbed.
    annotationCache_ = { std::move(list), annots, length };
    return annotationCache_.list;
}

} // namespace pdf
