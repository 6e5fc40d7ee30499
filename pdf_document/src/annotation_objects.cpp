/*
 * Builds the COS pieces of an annotation: its dictionary, border style, appearance stream, fonts
 * and graphics state, along with its unique name and the geometry of rotated boxes. The builders
 * chain: `alphaState` and a font builder feed `resources`, whose result goes into `form` with the
 * finished content. Null means "nothing needed" along that chain, so an entry with no use is left
 * out instead of written empty. Dictionaries are built as direct objects; nothing here registers
 * them with a document.
 */
#include "annotation_objects.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "pdf_document/pdf_text_box.h"

namespace pdf::detail {
namespace {

std::shared_ptr<CosName> name(std::string value) { return std::make_shared<CosName>(std::move(value)); }
std::shared_ptr<CosReal> real(double value) { return std::make_shared<CosReal>(value); }

// FirstChar and LastChar are fixed, so `widths` must hold 224 numbers (255 - 32 + 1), the first
// for code 32. A shorter or shifted table would pair codes with the wrong advances.
std::shared_ptr<CosDictionary> type1Font(std::string_view baseFont, const std::vector<int>& widths)
{
    auto font = std::make_shared<CosDictionary>();
    font->set("Type", name("Font"));
    font->set("Subtype", name("Type1"));
    font->set("BaseFont", name(std::string(baseFont)));
    font->set("Encoding", name("WinAnsiEncoding"));
    font->set("FirstChar", std::make_shared<CosInteger>(32));
    font->set("LastChar", std::make_shared<CosInteger>(255));
    auto array = std::make_shared<CosArray>();
    for (const int width : widths) {
        array->add(std::make_shared<CosInteger>(width));
    }
    font->set("Widths", std::move(array));
    return font;
}

} // namespace

std::shared_ptr<CosArray> rectArray(const PdfRect& rect)
{
    return std::make_shared<CosArray>(
        std::vector<CosObjectPtr> { real(rect.left), real(rect.bottom), real(rect.right), real(rect.top) });
}

// The number of entries selects the colour space of C: three mean RGB, where one would mean gray
// and four CMYK.
std::shared_ptr<CosArray> colorArray(std::uint32_t rgb)
{
    const auto components = ContentWriter::rgbComponents(rgb);
    return std::make_shared<CosArray>(std::vector<CosObjectPtr> { real(components[0]), real(components[1]), real(components[2]) });
}

// An absent `contents` or `author` leaves its key out, while an empty string is still written. The
// appearance (AP) is left to the caller.
std::shared_ptr<CosDictionary> markupDict(std::string_view subtype, const PdfRect& rect, std::uint32_t color,
    const std::optional<std::string>& contents, const std::optional<std::string>& author)
{
    auto dictionary = std::make_shared<CosDictionary>();
    dictionary->set("Type", name("Annot"));
    dictionary->set("Subtype", name(std::string(subtype)));
    dictionary->set("Rect", rectArray(rect));
    dictionary->set("F", std::make_shared<CosInteger>(kPrintFlag));
    dictionary->set("C", colorArray(color));
    if (contents) {
        dictionary->set("Contents", CosString::fromText(*contents));
    }
    if (author) {
        dictionary->set("T", CosString::fromText(*author));
    }
    return dictionary;
}

// No Matrix is written, so it defaults to the identity and the content draws in the same
// coordinates as `rect`; whatever falls outside `rect` is clipped by BBox.
std::shared_ptr<CosStream> form(const PdfRect& rect, const ContentWriter& content, std::shared_ptr<CosDictionary> resources)
{
    Bytes bytes = content.takeBytes();
    auto dictionary = std::make_shared<CosDictionary>();
    dictionary->set("Type", name("XObject"));
    dictionary->set("Subtype", name("Form"));
    dictionary->set("BBox", rectArray(rect));
    // The size has to be read before `bytes` is moved into the stream below.
    dictionary->set("Length", std::make_shared<CosInteger>(static_cast<std::int64_t>(bytes.size())));
    if (resources) {
        dictionary->set("Resources", std::move(resources));
    }
    return std::make_shared<CosStream>(std::move(dictionary), std::move(bytes));
}

// `graphicsState` is a single state, wrapped here under the fixed name GS0 that the content must
// use with gs. `font` and `xObject` are already maps from resource name to object and go in as
// they are.
std::shared_ptr<CosDictionary> resources(
    std::shared_ptr<CosDictionary> graphicsState, std::shared_ptr<CosDictionary> font, std::shared_ptr<CosDictionary> xObject)
{
    if (!graphicsState && !font && !xObject) {
        return nullptr;
    }
    auto dictionary = std::make_shared<CosDictionary>();
    if (graphicsState) {
        auto states = std::make_shared<CosDictionary>();
        states->set("GS0", std::move(graphicsState));
        dictionary->set("ExtGState", std::move(states));
    }
    if (font) {
        dictionary->set("Font", std::move(font));
    }
    if (xObject) {
        dictionary->set("XObject", std::move(xObject));
    }
    return dictionary;
}

// Null for an opaque, unblended annotation; the content must then not select GS0, as `resources`
// will not define it. CA covers strokes and ca fills, and both are written even at opacity 1 when
// Multiply is wanted.
std::shared_ptr<CosDictionary> alphaState(double opacity, bool multiply)
{
    if (opacity >= 1 && !multiply) {
        return nullptr;
    }
    auto state = std::make_shared<CosDictionary>();
    state->set("Type", name("ExtGState"));
    state->set("CA", real(opacity));
    state->set("ca", real(opacity));
    if (multiply) {
        state->set("BM", name("Multiply"));
    }
    return state;
}

std::shared_ptr<CosDictionary> borderStyle(double width)
{
    auto style = std::make_shared<CosDictionary>();
    style->set("Type", name("Border"));
    style->set("W", real(width));
    style->set("S", name("S"));
    return style;
}

// The key is the face's own resource name, so content using this dictionary must select the font
// by that same name.
std::shared_ptr<CosDictionary> standardFontResource(const PdfStandardFont& face)
{
    auto resource = std::make_shared<CosDictionary>();
    resource->set(face.resourceName(), type1Font(face.baseFont(), face.widths()));
    return resource;
}

std::shared_ptr<CosDictionary> helveticaResource(const std::string& resourceName)
{
    // The Helvetica table gives the codes WinAnsiEncoding leaves undefined the bullet width 350.
    auto resource = std::make_shared<CosDictionary>();
    resource->set(resourceName, type1Font("Helvetica", PdfStandardFont::helvetica.widths()));
    return resource;
}

// A random (version 4) UUID in lower-case hex, grouped 8-4-4-4-12: 36 characters with the hyphens.
std::string generateAnnotationName()
{
    std::uint8_t bytes[16];
    try {
        std::random_device secure;
        std::uniform_int_distribution<int> byte(0, 255);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(byte(secure));
        }
    } catch (const std::exception&) {
        // No secure source on this platform: names need only be unique, not secret.
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now().time_since_epoch()).count();
        std::mt19937_64 fallback(static_cast<std::uint64_t>(micros));
        // Every byte is drawn again, so it does not matter how many were filled before the
        // exception.
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(fallback() & 0xFF);
        }
    }
    // The version and variant bits are fixed, the rest stays random: 0xAB in byte 6 becomes 0x4B,
    // and 0xFF in byte 8 becomes 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        out += digits;
    }
    return out;
}

// A missing or short Matrix gives the identity. An entry that is not a number takes the identity's
// value at its position, so [2 0 0 /X 5 6] reads as [2 0 0 1 5 6]; entries after the sixth are
// ignored.
PdfMatrix formMatrix(CosDocument& cos, const CosStream& appearance)
{
    const auto array = cosCast<CosArray>(cos.resolve(appearance.dictionary()->get("Matrix")));
    if (!array || array->size() < 6) {
        return PdfMatrix::identity();
    }
    const double identity[6] = { 1, 0, 0, 1, 0, 0 };
    double values[6];
    for (std::size_t i = 0; i < 6; ++i) {
        const CosObjectPtr value = cos.resolve(array->at(i));
        if (const auto* integer = value->as<CosInteger>()) {
            values[i] = static_cast<double>(integer->value());
        } else if (const auto* number = value->as<CosReal>()) {
            values[i] = number->value();
        } else {
            values[i] = identity[i];
        }
    }
    return PdfMatrix::row(values);
}

// `counter` is left one past the number used, so repeated calls give different names even before
// the caller adds them to `names`. With prefix "Fm", counter 0 and Fm0 taken, the result is Fm1
// and the counter becomes 2.
std::string freeResourceName(const CosDictionary& names, const std::string& prefix, int& counter)
{
    std::string name;
    do {
        name = prefix + std::to_string(counter++);
    } while (names.containsKey(name));
    return name;
}

// The box to lay content out in before `orientedCounterRotation` turns it onto `rect`: same
// centre, sides swapped. For 90 degrees, (0, 0, 100, 40) becomes (30, -30, 70, 70), 40 wide and
// 100 high. A half turn maps `rect` onto itself, so 180 needs no change.
PdfRect orientedVisualRect(const PdfRect& rect, int rotation)
{
    if (rotation != 90 && rotation != 270) {
        return rect;
    }
    const double cx = (rect.left + rect.right) / 2;
    const double cy = (rect.bottom + rect.top) / 2;
    const double hw = rect.width() / 2;
    const double hh = rect.height() / 2;
    return { cx - hh, cy - hw, cx + hh, cy + hw };
}

// Turns about the centre that `orientedVisualRect` keeps, which is what makes the two match. It
// must be written before the content it is to turn, and it stays in force until the graphics state
// is restored.
void orientedCounterRotation(ContentWriter& writer, const PdfRect& rect, int rotation)
{
    writePdfCounterRotation(writer, rotation, (rect.left + rect.right) / 2, (rect.bottom + rect.top) / 2);
}

} // namespace pdf::detail
