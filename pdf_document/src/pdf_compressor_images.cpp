/*
 * Shrinks a PDF's images to the resolution they are actually shown at and swaps in the smaller
 * streams. optimizePdfImages first runs ImagePlacementScan over the catalog and the pages,
 * recording the largest drawn extent of each placed image and the set of images that must not
 * change. Only after that scan has finished does ImageRecompressor take the placed, unblocked,
 * indirectly referenced images one by one: it decodes, averages down, re-encodes and hands back a
 * stream only if it is smaller. The scan works by exclusion, so whatever it cannot follow ends in
 * a blocked image or no change at all. The EXIF and JPEG marker readers serve the same caution,
 * keeping out images whose metadata would be lost.
 */
#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compressor_page_content.h"
#include "pdf_cos/content_stream_parser.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/pdf_matrix.h"
#include "pdf_document/exif_orientation.h"
#include "pdf_document/image.h"
#include "pdf_document/pdf_compressor.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_page.h"
#include "zlib_deflate.h"

namespace pdf {
namespace {

// Counts Forms active in one chain: a walk at depth 64 still runs, and the 65th nested Form
// throws.
constexpr std::size_t kPlacementFormNestingLimit = 64;
// Shared by the whole document, and a Form drawn twice is counted twice. Once it is passed, each
// later page fails at its first operator and has its resources blocked.
constexpr std::int64_t kPlacementOperationLimit = 1'000'000;
constexpr std::size_t kPlacementSavedStateLimit = 1024;
// Also a document-wide total. After it is passed, a new container reached by block() throws, which
// soon ends the whole scan.
constexpr std::int64_t kPlacementNodeLimit = 100'000;
constexpr int kPlacementDepthLimit = 128;
// Bounds Width times Height, so 4000 by 4000 is still accepted and 4001 by 4000 is not.
constexpr std::int64_t kRecompressedPixelLimit = 16'000'000;

// A fault of the placement scan: the content or the resources of a page cannot be followed with
// certainty, so the images they reach stay as they are.
class PlacementScanError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest extent an image is drawn at, in default user space units scaled by /UserUnit.
struct ImagePlacement {
    // Length of the transformed unit-square side (a, b). It is maximised separately from height,
    // so the two may come from different drawings of the same image.
    double width = 0.0;
    double height = 0.0;
};

// Where every image XObject is drawn, and which images are reached from anywhere the scan cannot
// follow (annotations, outlines, patterns, soft masks...): those are blocked. Inline images are
// never touched, so the scan passes over them.
class ImagePlacementScan {
public:
    explicit ImagePlacementScan(PdfDocument& document) : document_(document), cos_(document.cos()) {}

    // PlacementScanError when blocking outside a page's content exceeds its limits.
    void run()
    {
        // Blocking comes first and needs no page order, because blocked_ is only read after run()
        // returns. "Pages" is left out since its content is walked precisely below; following it
        // here would block images that can be handled.
        for (const auto& entry : *cos_.catalog()) {
            if (entry.key != "Pages") {
                block(entry.value, 0);
            }
        }
        for (const auto& page : document_.pages()) {
            scanPage(*page);
        }
    }

    // Images in the order they were first drawn, each listed once however often it is placed. The
    // list includes blocked ones, so callers must check isBlocked() as well.
    [[nodiscard]] const std::vector<std::shared_ptr<CosStream>>& placedImages() const { return order_; }
    // Valid only for images from placedImages(); at() throws for any other stream.
    [[nodiscard]] const ImagePlacement& placement(const CosStream& image) const { return placements_.at(&image); }
    [[nodiscard]] bool isBlocked(const CosStream& image) const { return blocked_.contains(&image); }

private:
    void scanPage(PdfPage& page)
    {
        // Covers annotations, thumbnails and whatever else hangs on the page. It runs outside the
        // try below, so exceeding a limit here abandons the whole scan and not just this page.
        for (const auto& entry : *page.dictionary()) {
            if (entry.key != "Parent" && entry.key != "Resources" && entry.key != "Contents") {
                block(entry.value, 0);
            }
        }
        const std::shared_ptr<CosDictionary> resources = page.resources();
        const std::optional<double> userUnit = pageUserUnit(*page.dictionary());
        // Without a usable unit no drawn size can be computed, so everything the page's resources
        // reach is blocked and the content is not walked.
        if (!userUnit) {
            block(resources, 0);
            return;
        }
        // A fault in the content costs only this page: the catch blocks its resources, and the
        // scan goes on with the next page. Running out of memory is no statement about the page,
        // so it is passed on.
        try {
            const Bytes content = detail::strictPageContent(cos_, *page.dictionary());
            std::vector<const CosStream*> forms;
            // The unit is the starting matrix, so it multiplies every later transformation. With a
            // unit of 2, an image drawn under "100 0 0 50 0 0 cm" gets the extent 200 by 100.
            walk(content, resources, PdfMatrix(*userUnit, 0, 0, *userUnit, 0, 0), forms);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // Images the page placed before the fault keep their placements but may be drawn in
            // ways the scan did not see.
            block(resources, 0);
        }
    }

    // An absent entry means 1. Zero, negative, non-finite and non-numeric values all leave unit at
    // a value that gives no result, which makes scanPage block the page's resources.
    [[nodiscard]] std::optional<double> pageUserUnit(const CosDictionary& page)
    {
        const CosObjectPtr value = cos_.resolve(page.get("UserUnit"));
        if (value->is<CosNull>()) {
            return 1.0;
        }
        double unit = 0.0;
        if (const auto* integer = value->as<CosInteger>()) {
            unit = static_cast<double>(integer->value());
        } else if (const auto* real = value->as<CosReal>(); real && std::isfinite(real->value())) {
            unit = real->value();
        }
        return unit > 0.0 ? std::optional<double>(unit) : std::nullopt;
    }

    // Walks everything reachable from value and marks each image stream on the way. It records no
    // placements, and a marked image stays marked even if a page also draws it normally.
    void block(const CosObjectPtr& value, int depth)
    {
        // Resolving before the visited_ check makes a reference and its target count as the same
        // node.
        const CosObjectPtr object = cos_.resolve(value);
        if (!object->is<CosDictionary>() && !object->is<CosArray>() && !object->is<CosStream>()) {
            return;
        }
        // Ends cycles and keeps shared subgraphs from being walked again. The set lives as long as
        // the scan, so an object already followed from the catalog costs nothing when a page
        // reaches it.
        if (!visited_.insert(object.get()).second) {
            return;
        }
        if (++nodes_ > kPlacementNodeLimit || depth > kPlacementDepthLimit) {
            throw PlacementScanError("Resource graph limit");
        }
        if (const auto* stream = object->as<CosStream>()) {
            if (isDirectOrReferencedName(stream->dictionary()->get("Subtype"), "Image")) {
                blocked_.insert(stream);
            }
            // Following the dictionary of the stream also marks images that hang on it, such as a
            // soft mask.
            block(stream->dictionary(), depth + 1);
        } else if (const auto* dictionary = object->as<CosDictionary>()) {
            const auto type = dictionary->typeName();
            // Destinations and annotations point back to pages. Stopping here keeps one such link
            // from pulling in the page's resources and blocking the images that scanPage can place
            // exactly.
            if (type && (*type == "Page" || *type == "Pages")) {
                return;
            }
            for (const auto& entry : *dictionary) {
                block(entry.value, depth + 1);
            }
        } else {
            for (const auto& item : object->to<CosArray>()) {
                block(item, depth + 1);
            }
        }
    }

    [[nodiscard]] bool isDirectOrReferencedName(const CosObjectPtr& value, std::string_view name)
    {
        const auto resolved = cosCast<CosName>(cos_.resolve(value));
        return resolved && resolved->value() == name;
    }

    // Interprets only the operators that affect placement: q, Q, cm and Do. It calls itself
    // through invoke() and drawForm() for nested Forms, with current as the matrix in force at the
    // start and forms as the chain of Forms now being drawn.
    void walk(ByteView content, const std::shared_ptr<CosDictionary>& resources, PdfMatrix current,
        std::vector<const CosStream*>& forms)
    {
        if (forms.size() > kPlacementFormNestingLimit) {
            throw PlacementScanError("Form nesting limit");
        }
        // Patterns, fonts, graphics states and the like can draw images at sizes this walk does
        // not compute, so all they reach is blocked. XObjects are handled one at a time when Do
        // names them.
        for (const auto& entry : *resources) {
            if (entry.key != "XObject") {
                block(entry.value, 0);
            }
        }
        const auto xobjects = cosCast<CosDictionary>(cos_.resolve(resources->get("XObject")));
        const auto colorSpaces = cosCast<CosDictionary>(cos_.resolve(resources->get("ColorSpace")));
        // Local to this call, so a Form can neither pop its caller's saved states nor leave extra
        // ones behind.
        std::vector<PdfMatrix> saved;
        auto cursor = ContentStreamParser::cursor(content);
        while (const auto name = cursor.nextOperator()) {
            if (++operations_ > kPlacementOperationLimit) {
                throw PlacementScanError("Operation limit");
            }
            const std::string_view op = *name;
            if (op == "q") {
                if (saved.size() >= kPlacementSavedStateLimit) {
                    throw PlacementScanError("Graphics-state limit");
                }
                saved.push_back(current);
            } else if (op == "Q") {
                if (saved.empty()) {
                    throw PlacementScanError("Unbalanced graphics state");
                }
                current = saved.back();
                saved.pop_back();
            } else if (op == "cm") {
                // The new matrix is applied before the existing one, as cm requires; swapping the
                // arguments would give wrong extents as soon as a scale and a rotation are
                // combined.
                current = concatChecked(operationMatrix(cursor.takeOperation()), current);
            } else if (op == "Do") {
                invoke(cursor.takeOperation(), xobjects, colorSpaces, resources, current, forms);
            }
        }
        // A q left open is treated like a surplus Q: the content is not what the walk assumed, so
        // the page is given up and its resources are blocked.
        if (!saved.empty()) {
            throw PlacementScanError("Unbalanced graphics state");
        }
    }

    [[nodiscard]] static PdfMatrix operationMatrix(const ContentOperation& operation)
    {
        // Needs exactly six operands, all numeric; the integer or real alternatives are widened to
        // double before the finite check.
        const auto& numbers = operation.numbers();
        if (!numbers || numbers->size() != 6) {
            throw PlacementScanError("Invalid matrix");
        }
        double values[6];
        for (std::size_t i = 0; i < 6; ++i) {
            values[i] = std::visit([](auto number) { return static_cast<double>(number); }, (*numbers)[i]);
            if (!std::isfinite(values[i])) {
                throw PlacementScanError("Invalid matrix");
            }
        }
        return PdfMatrix::row(values);
    }

    // m applied first, then c.
    [[nodiscard]] static PdfMatrix concatChecked(const PdfMatrix& m, const PdfMatrix& c)
    {
        const PdfMatrix product = m.concat(c);
        // Finite factors can still overflow when multiplied, and an infinite or NaN entry would
        // spread into every extent computed from it.
        for (const double value : { product.a(), product.b(), product.c(), product.d(), product.e(), product.f() }) {
            if (!std::isfinite(value)) {
                throw PlacementScanError("Invalid transformation");
            }
        }
        return product;
    }

    void invoke(const ContentOperation& operation, const std::shared_ptr<CosDictionary>& xobjects,
        const std::shared_ptr<CosDictionary>& colorSpaces, const std::shared_ptr<CosDictionary>& resources,
        const PdfMatrix& current, std::vector<const CosStream*>& forms)
    {
        const auto& operands = operation.operands();
        // Any operand count other than one leaves name null and is rejected together with a
        // missing XObject dictionary.
        const auto* name = operands.size() == 1 ? operands[0]->as<CosName>() : nullptr;
        if (name == nullptr || !xobjects) {
            throw PlacementScanError("Invalid XObject invocation");
        }
        const auto xobject = cosCast<CosStream>(cos_.resolve(xobjects->get(name->value())));
        if (!xobject) {
            throw PlacementScanError("Missing XObject");
        }
        const CosDictionary& dictionary = *xobject->dictionary();
        if (isDirectOrReferencedName(dictionary.get("Subtype"), "Image")) {
            place(xobject, current, colorSpaces);
        } else if (isDirectOrReferencedName(dictionary.get("Subtype"), "Form")) {
            drawForm(xobject, resources, current, forms);
        } else {
            throw PlacementScanError("Unsupported XObject");
        }
    }

    void place(const std::shared_ptr<CosStream>& image, const PdfMatrix& current, const std::shared_ptr<CosDictionary>& colorSpaces)
    {
        const auto [it, first] = placements_.try_emplace(image.get());
        if (first) {
            order_.push_back(image);
        }
        // An image fills the unit square, so its drawn sides are the vectors (a, b) and (c, d).
        // Using their lengths keeps rotation from mattering: the matrix 0 100 -50 0 gives 100 by
        // 50, just as 100 0 0 50 does. The maximum is kept because one stream must serve its
        // largest use.
        it->second.width = std::max(it->second.width, std::hypot(current.a(), current.b()));
        it->second.height = std::max(it->second.height, std::hypot(current.c(), current.d()));
        // Passes the dictionary and not the stream, so the image itself stays eligible while a
        // soft mask or alternate attached to it is blocked.
        block(image->dictionary(), 0);
        // A default colour space turns device colours into something the re-encoding would lose.
        if (colorSpaces) {
            const auto space = cosCast<CosName>(cos_.resolve(image->dictionary()->get("ColorSpace")));
            if (space
                && ((space->value() == "DeviceRGB" && colorSpaces->containsKey("DefaultRGB"))
                    || (space->value() == "DeviceGray" && colorSpaces->containsKey("DefaultGray")))) {
                blocked_.insert(image.get());
            }
        }
    }

    void drawForm(const std::shared_ptr<CosStream>& form, const std::shared_ptr<CosDictionary>& resources, const PdfMatrix& current,
        std::vector<const CosStream*>& forms)
    {
        // Looks only at the active chain. Drawing one Form several times in a row is allowed and
        // walks it anew each time, since each use may have a different matrix.
        if (std::find(forms.begin(), forms.end(), form.get()) != forms.end()) {
            throw PlacementScanError("Recursive Form");
        }
        forms.push_back(form.get());
        // Takes the Form off the chain on every exit, including exceptions. Without it, later uses
        // of the Form would look recursive.
        struct Pop {
            std::vector<const CosStream*>& forms;
            ~Pop() { forms.pop_back(); }
        } pop { forms };
        const CosDictionary& dictionary = *form->dictionary();
        const CosObjectPtr ownResources = cos_.resolve(dictionary.get("Resources"));
        if (!ownResources->is<CosNull>() && !ownResources->is<CosDictionary>()) {
            throw PlacementScanError("Invalid Form resources");
        }
        // Resources is skipped because the walk below goes through it and places its images;
        // blocking it here would rule them all out.
        for (const auto& entry : dictionary) {
            if (entry.key != "Resources") {
                block(entry.value, 0);
            }
        }
        const PdfMatrix matrix = formMatrix(dictionary);
        const CosBytes content = cos_.decodeStreamData(form);
        const auto formResources = cosCast<CosDictionary>(ownResources);
        // A Form without resources of its own uses those of the content that draws it. Its matrix
        // acts before the caller's, so a Form matrix scaling by 2 under a caller scaling by 50
        // draws a unit image 100 wide.
        walk(content.view(), formResources ? formResources : resources, concatChecked(matrix, current), forms);
    }

    [[nodiscard]] PdfMatrix formMatrix(const CosDictionary& dictionary)
    {
        const CosObjectPtr value = cos_.resolve(dictionary.get("Matrix"));
        if (value->is<CosNull>()) {
            return PdfMatrix::identity();
        }
        const auto* array = value->as<CosArray>();
        if (array == nullptr) {
            throw PlacementScanError("Invalid Form matrix");
        }
        if (array->size() != 6) {
            throw PlacementScanError("Invalid matrix");
        }
        double values[6];
        for (std::size_t i = 0; i < 6; ++i) {
            // Array items may be indirect references, unlike operands in a content stream, so each
            // one is resolved first.
            const CosObjectPtr item = cos_.resolve(array->items()[i]);
            if (const auto* integer = item->as<CosInteger>()) {
                values[i] = static_cast<double>(integer->value());
            } else if (const auto* real = item->as<CosReal>(); real && std::isfinite(real->value())) {
                values[i] = real->value();
            } else {
                throw PlacementScanError("Invalid matrix");
            }
        }
        return PdfMatrix::row(values);
    }

    PdfDocument& document_;
    CosDocument& cos_;
    // Keyed by object address, like blocked_, so equal copies of an image are tracked separately.
    std::unordered_map<const CosStream*, ImagePlacement> placements_;
    // Shared ownership keeps each placed image alive after its replacement is adopted, so its
    // address cannot be reused while the sets above and below are still being asked about it.
    std::vector<std::shared_ptr<CosStream>> order_;
    std::unordered_set<const CosStream*> blocked_;
    // Used by block() only. Placing an image or walking a Form does not put the stream itself in
    // here, so a later block() can still reach and mark it.
    std::unordered_set<const CosObject*> visited_;
    std::int64_t operations_ = 0;
    std::int64_t nodes_ = 0;
};

// --- one image ---

std::optional<std::int64_t> positiveInteger(CosDocument& cos, const CosDictionary& dictionary, std::string_view key)
{
    // Missing, non-integer, zero and negative values all give none.
    const auto value = cosCast<CosInteger>(cos.resolve(dictionary.get(key)));
    return value && value->value() > 0 ? std::optional<std::int64_t>(value->value()) : std::nullopt;
}

// The single filter of a plain DCT or Flate image, or none.
std::optional<std::string> plainImageFilter(CosDocument& cos, const CosDictionary& dictionary)
{
    CosObjectPtr filter = cos.resolve(dictionary.get("Filter"));
    if (const auto* array = filter->as<CosArray>()) {
        // A one-element array is the same as a bare name. A chain such as Flate over DCT is
        // refused, and so is an empty array.
        if (array->size() != 1) {
            return std::nullopt;
        }
        filter = cos.resolve(array->items()[0]);
    }
    const auto* name = filter->as<CosName>();
    if (name == nullptr || (name->value() != "DCTDecode" && name->value() != "FlateDecode")) {
        return std::nullopt;
    }
    return name->value();
}

// Accepts only 8-bit DeviceRGB or DeviceGray images whose dictionary can be carried over to new
// data unchanged.
bool recompressible(CosDocument& cos, const CosDictionary& dictionary)
{
    const auto bits = cosCast<CosInteger>(cos.resolve(dictionary.get("BitsPerComponent")));
    const auto space = cosCast<CosName>(cos.resolve(dictionary.get("ColorSpace")));
    if (!bits || bits->value() != 8 || !space || (space->value() != "DeviceRGB" && space->value() != "DeviceGray")) {
        return false;
    }
    // The mere presence of a key is enough to refuse. The new stream inherits all entries but
    // four, so old decode parameters would be applied to the new data, and a colour-key mask would
    // be compared with samples that averaging and JPEG have changed.
    for (const char* key : { "Decode", "DecodeParms", "DP", "Mask", "SMask", "SMaskInData", "Alternates", "F", "FFilter",
             "FDecodeParms", "OPI" }) {
        if (dictionary.containsKey(key)) {
            return false;
        }
    }
    const auto mask = cosCast<CosBoolean>(cos.resolve(dictionary.get("ImageMask")));
    return !(mask && mask->value());
}

// The caller must make sure that at + size lies within bytes and that size is at most 4, the width
// of the result.
std::uint32_t readBigOrLittle(ByteView bytes, std::size_t at, std::size_t size, bool little)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // Takes the most significant byte first in either order. The little-endian bytes 12 01 are
        // read as 01, then 12, giving 0x0112.
        const std::uint32_t byte = bytes[at + (little ? size - 1 - i : i)];
        value = (value << 8) | byte;
    }
    return value;
}

// What the marker segments before the scan say about a JPEG that a re-encoding would lose: a
// rotation other than upright, or an embedded ICC profile.
struct JpegSideData {
    int orientation = 1;
    bool iccProfile = false;
};

JpegSideData jpegSideData(ByteView jpeg)
{
    JpegSideData side;
    // Skips the two-byte start-of-image marker.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::uint8_t marker = jpeg[at + 1];
        // Start of scan or end of image: compressed data follows, which does not have the segment
        // layout read here.
        if (marker == 0xDA || marker == 0xD9) {
            break;
        }
        const std::size_t length = readBigOrLittle(jpeg, at + 2, 2, false);
        // The length counts its own two bytes, so less than 2 is impossible and the payload is
        // length - 2. For a length of 16 the payload has 14 bytes, and the next marker lies 18
        // bytes on.
        if (length < 2 || at + 2 + length > jpeg.size()) {
            break;
        }
        const ByteView payload = jpeg.subspan(at + 4, length - 2);
        const std::string_view text = stringView(payload);
        // The explicit length keeps the zero bytes in the prefix; a plain C string would stop at
        // the first one. The TIFF data begins after these 6 bytes.
        if (marker == 0xE1 && text.starts_with(std::string_view("Exif\0\0", 6))) {
            side.orientation = exifOrientation(payload.subspan(6));
        } else if (marker == 0xE2 && text.starts_with(std::string_view("ICC_PROFILE\0", 12))) {
            side.iccProfile = true;
        }
        at += 2 + length;
    }
    return side;
}

// Box-filter reduction of one axis: each output sample is the area-weighted mean of the input
// samples it covers.
Bytes averageAxis(const Bytes& samples, int lines, int from, int to, int components, bool horizontal)
{
    const double scale = static_cast<double>(from) / to;
    const std::size_t lineStride = horizontal ? static_cast<std::size_t>(from) * components : static_cast<std::size_t>(components);
    // Neighbouring samples of a row are one pixel apart, those of a column a whole row apart. The
    // row length is lines pixels in the vertical case, and the pass does not change it.
    const std::size_t stepIn = horizontal ? static_cast<std::size_t>(components) : static_cast<std::size_t>(lines) * components;
    const std::size_t outLineStride = horizontal ? static_cast<std::size_t>(to) * components : static_cast<std::size_t>(components);
    const std::size_t stepOut = horizontal ? static_cast<std::size_t>(components) : static_cast<std::size_t>(lines) * components;
    Bytes out(static_cast<std::size_t>(lines) * to * components);
    std::vector<double> sums(static_cast<std::size_t>(components));
    for (int line = 0; line < lines; ++line) {
        const std::uint8_t* in = samples.data() + line * lineStride;
        std::uint8_t* target = out.data() + line * outLineStride;
        for (int o = 0; o < to; ++o) {
            const double start = o * scale;
            // Capped because rounding in the product could push the last interval slightly past
            // the input.
            const double end = std::min<double>(from, (o + 1) * scale);
            std::fill(sums.begin(), sums.end(), 0.0);
            for (int i = static_cast<int>(start); i < from && i < end; ++i) {
                // The part of input sample i inside the interval. Reducing 5 to 2 gives a scale of
                // 2.5: output 0 weighs samples 0, 1, 2 by 1, 1, 0.5, and output 1 weighs samples
                // 2, 3, 4 by 0.5, 1, 1. Each sum is divided by 2.5.
                const double weight = std::min<double>(end, i + 1) - std::max<double>(start, i);
                for (int k = 0; k < components; ++k) {
                    sums[static_cast<std::size_t>(k)] += weight * in[static_cast<std::size_t>(i) * stepIn + static_cast<std::size_t>(k)];
                }
            }
            for (int k = 0; k < components; ++k) {
                const double mean = sums[static_cast<std::size_t>(k)] / (end - start);
                target[static_cast<std::size_t>(o) * stepOut + static_cast<std::size_t>(k)] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(mean), 0L, 255L));
            }
        }
    }
    return out;
}

PdfRasterImage averageResize(const PdfRasterImage& image, int width, int height)
{
    // With both sizes unchanged the samples are returned as they came.
    PdfRasterImage result = image;
    if (width != image.width) {
        result.samples = averageAxis(result.samples, result.height, result.width, width, result.components, true);
        result.width = width;
    }
    if (height != image.height) {
        // Depends on the first pass having updated result.width, as that is now the number of
        // columns. Going from 2000 by 1000 to 500 by 250 passes through 500 by 1000.
        result.samples = averageAxis(result.samples, result.width, result.height, height, result.components, false);
        result.height = height;
    }
    return result;
}

class ImageRecompressor {
public:
    ImageRecompressor(CosDocument& cos, int quality, double targetDpi, const PdfJpegCodec* codec)
        : cos_(cos), quality_(quality), targetDpi_(targetDpi), codec_(codec)
    {
    }

    // The new image stream, or none when the image stays as it is.
    std::shared_ptr<CosStream> recompress(const std::shared_ptr<CosStream>& image, const ImagePlacement& placement)
    {
        const CosDictionary& dictionary = *image->dictionary();
        const auto width = positiveInteger(cos_, dictionary, "Width");
        const auto height = positiveInteger(cos_, dictionary, "Height");
        // Dividing avoids an overflowing product. A height above the limit makes the quotient 0,
        // which any positive width exceeds, so both values also fit the int casts below.
        if (!width || !height || *width > kRecompressedPixelLimit / *height) {
            return nullptr;
        }
        const auto filter = plainImageFilter(cos_, dictionary);
        if (!filter || !recompressible(cos_, dictionary)) {
            return nullptr;
        }
        const int w = static_cast<int>(*width);
        const int h = static_cast<int>(*height);
        // recompressible() has already shown that ColorSpace resolves to a name, so the cast
        // cannot come back null here.
        const int components = cosCast<CosName>(cos_.resolve(dictionary.get("ColorSpace")))->value() == "DeviceGray" ? 1 : 3;
        const auto decoded = *filter == "DCTDecode" ? decodeJpeg(image, w, h, components) : decodeFlate(image, w, h, components);
        if (!decoded) {
            return nullptr;
        }
        const double sx = placement.width * targetDpi_ / 72.0 / w;
        const double sy = placement.height * targetDpi_ / 72.0 / h;
        // The larger ratio wins so that both axes reach the target, and 1.0 caps it so nothing is
        // enlarged. A 3000 by 2000 image drawn at 360 by 240 units for 150 dpi needs 750 by 500
        // pixels: both ratios are 0.25. At ratio 1 the image is still re-encoded and may shrink
        // through that alone.
        const double s = std::min(1.0, std::max(sx, sy));
        // The lower bound of 1 matters for an image drawn with no extent, where the product is 0.
        const int newWidth = std::clamp(static_cast<int>(std::ceil(w * s)), 1, w);
        const int newHeight = std::clamp(static_cast<int>(std::ceil(h * s)), 1, h);
        const PdfRasterImage scaled = averageResize(*decoded, newWidth, newHeight);

        Bytes encoded;
        std::string newFilter;
        // Gray is written losslessly, even if it came from a JPEG, while RGB becomes a JPEG, even
        // if it came from Flate. RGB without a codec leaves newFilter empty and so falls out at
        // the next check.
        if (components == 1) {
            encoded = detail::deflateZlibGrowing(scaled.samples, 9);
            newFilter = "FlateDecode";
        } else if (codec_ != nullptr) {
            encoded = codec_->encode(scaled, quality_);
            newFilter = "DCTDecode";
        }
        // Equal size is not enough: a replacement must save bytes to justify the loss of detail.
        if (newFilter.empty() || encoded.empty() || encoded.size() >= image->data().size()) {
            return nullptr;
        }
        // Starts from the entries of the old dictionary so that the colour space, bit depth and
        // unrelated keys carry over. The four keys set below are those that describe the new data.
        auto newDictionary = std::make_shared<CosDictionary>(dictionary.entries());
        newDictionary->set("Width", std::make_shared<CosInteger>(newWidth));
        newDictionary->set("Height", std::make_shared<CosInteger>(newHeight));
        newDictionary->set("Filter", std::make_shared<CosName>(newFilter));
        newDictionary->set("Length", std::make_shared<CosInteger>(static_cast<std::int64_t>(encoded.size())));
        return std::make_shared<CosStream>(std::move(newDictionary), std::move(encoded));
    }

private:
    std::optional<PdfRasterImage> decodeJpeg(const std::shared_ptr<CosStream>& image, int width, int height, int components)
    {
        if (codec_ == nullptr) {
            return std::nullopt;
        }
        const CosBytes jpeg = cos_.decodeStreamData(image, std::string("DCTDecode"));
        const JpegInfo info = readJpegInfo(jpeg.view());
        const JpegSideData side = jpegSideData(jpeg.view());
        // The header must agree with the dictionary before the costly decode is tried. A rotation
        // or profile lives in markers that the decoded samples do not carry, so re-encoding would
        // drop it.
        if (info.width != width || info.height != height || info.components != components || side.orientation != 1 || side.iccProfile) {
            return std::nullopt;
        }
        auto decoded = codec_->decode(jpeg.view(), components);
        // The codec is supplied by the caller, so its result is checked too; averageAxis indexes
        // the samples by these sizes without further tests.
        if (!decoded || decoded->width != width || decoded->height != height || decoded->components != components
            || decoded->samples.size() != static_cast<std::size_t>(width) * height * components) {
            return std::nullopt;
        }
        return decoded;
    }

    std::optional<PdfRasterImage> decodeFlate(const std::shared_ptr<CosStream>& image, int width, int height, int components)
    {
        const DecodedStream decoded = cos_.decodeStreamUncached(*image);
        // At 8 bits per component rows have no padding, so the size must match exactly: 100 by 50
        // in RGB is 15000 bytes. Short or surplus data leaves the image alone.
        if (decoded.truncated || decoded.bytes.size() != static_cast<std::size_t>(width) * height * components) {
            return std::nullopt;
        }
        return PdfRasterImage { width, height, components, decoded.bytes.toVector() };
    }

    CosDocument& cos_;
    int quality_;
    double targetDpi_;
    const PdfJpegCodec* codec_;
};

} // namespace

PdfImageOptimizationStats optimizePdfImages(PdfDocument& document, int jpegQuality, double targetDpi, const PdfJpegCodec* codec)
{
    // Both arguments are checked before the document is touched. The finite test is needed because
    // NaN would pass the comparison with 0.
    if (!std::isfinite(targetDpi) || targetDpi <= 0.0) {
        throw ArgumentError("targetDpi", "must be finite and > 0", shortestRealText(targetDpi));
    }
    if (jpegQuality < 1 || jpegQuality > 100) {
        throw RangeError::range(jpegQuality, 1, 100, "jpegQuality");
    }
    ImagePlacementScan scan(document);
    // The scan must finish before anything is replaced, since a later page can still block an
    // image placed by an earlier one. If it fails, the set is incomplete, so default stats are
    // returned and no image is replaced.
    try {
        scan.run();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return {};
    }
    CosDocument& cos = document.cos();
    ImageRecompressor recompressor(cos, jpegQuality, targetDpi, codec);
    PdfImageOptimizationStats stats;
    for (const auto& image : scan.placedImages()) {
        // adoptObject() needs a reference to put the new stream under, so an image without one is
        // skipped.
        const auto reference = cos.referenceTo(*image);
        if (!reference || scan.isBlocked(*image)) {
            continue;
        }
        try {
            // Adoption comes last, so a failure while decoding or encoding leaves the image's
            // object as it was. Images replaced earlier in the loop stay replaced, also when
            // memory runs out.
            if (auto replacement = recompressor.recompress(image, scan.placement(*image))) {
                cos.adoptObject(*reference, std::move(replacement));
                ++stats.replacedCount;
            }
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // This image stays as it was; the others are still worth trying.
        }
    }
    return stats;
}

// Expects the TIFF data without the Exif prefix. Anything malformed or missing gives 1, meaning
// upright, while a stored value is returned without a range check; decodeJpeg() refuses all values
// other than 1.
int exifOrientation(ByteView tiff)
{
    if (tiff.size() < 8 || !((tiff[0] == 'I' && tiff[1] == 'I') || (tiff[0] == 'M' && tiff[1] == 'M'))) {
        return 1;
    }
    const bool little = tiff[0] == 'I';
    const std::size_t directory = readBigOrLittle(tiff, 4, 4, little);
    // Leaves room for the two-byte entry count. The subtraction cannot wrap because at least 8
    // bytes were required above.
    if (directory > tiff.size() - 2) {
        return 1;
    }
    const std::size_t count = readBigOrLittle(tiff, directory, 2, little);
    for (std::size_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each and follow the count. With the directory at 8, the first
        // starts at 10 and the second at 22.
        const std::size_t entry = directory + 2 + i * 12;
        // The count comes from the data and may promise more entries than there are bytes, so each
        // entry is checked before it is read.
        if (entry + 12 > tiff.size()) {
            break;
        }
        if (readBigOrLittle(tiff, entry, 2, little) == 0x0112) {
            // A short value sits in the first two bytes of the four-byte value field, at offset 8
            // of the entry, in either byte order.
            return static_cast<int>(readBigOrLittle(tiff, entry + 8, 2, little));
        }
    }
    return 1;
}

} // namespace pdf
