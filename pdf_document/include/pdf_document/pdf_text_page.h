#pragma once

// The characters a page draws, in content order, read through its content and the form XObjects it
// draws (not annotation appearances, pattern cells or Type3 glyph procedures): each with its
// Unicode value, whether the font really maps it, its box, origin and matrix in default user space,
// and the text object (one show operation) it came from, which carries the font, size, colours and
// render mode. Spaces and line breaks the content leaves to the eye are inserted as generated
// characters by a gap rule, so the page's text reads as a viewer's text layer does.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf_cos/pdf_matrix.h"
#include "pdf_document/pdf_geometry.h"
#include "pdf_document/pdf_rect.h"

namespace pdf {

class PdfDocument;
class PdfPageObjects;

// sRGB, 8 bits a channel, with the alpha of the graphics state.
struct PdfRgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
    friend bool operator==(const PdfRgba&, const PdfRgba&) = default;
};

// One font resource as the text page describes it.
struct PdfTextPageFont {
    // /BaseFont as written, subset tag included; "" when there is none.
    std::string baseName;
    // /FontDescriptor /FontFamily when given, else the base name without its subset tag, cut at
    // the first "," or "-" ("ABCDEF+Arial-BoldMT" and "Arial,Bold" are both "Arial").
    std::string family;
    // /FontDescriptor /FontWeight when it is 100 to 900; else 900 for "Black" or "Heavy", 700 for
    // "Bold" (or the ForceBold flag), 600 for "Semibold" or "Demi", 300 for "Light" in the name;
    // else 400.
    int weight = 400;
    // The Italic flag, a non-zero /ItalicAngle, or "Italic" or "Oblique" in the name.
    bool italic = false;
    // /FontDescriptor /Flags; 0 when there is none.
    std::int64_t flags = 0;
    // /Subtype: "Type1", "TrueType", "Type0", "Type3", "MMType1"; "" for a missing font resource.
    std::string subtype;
    // A font program is embedded (FontFile, FontFile2 or FontFile3 in its descriptor).
    bool embedded = false;
    // Composite font written top to bottom (WMode 1).
    bool vertical = false;
};

// One show operation (Tj, TJ, ' or ") with what is in force when it runs.
struct PdfTextObject {
    // The object of this text in the page objects read in the same pass.
    std::size_t pageObject = 0;
    // Tr: 0 fill, 1 stroke, 2 fill and stroke, 3 invisible, 4 to 7 the same adding to the clip.
    int renderMode = 0;
    std::size_t font = 0;
    // The Tf size as written.
    double fontSize = 0;
    // Text space to default user space without the font size: [Tz/100 0 0 1 0 rise] × Tm × CTM at
    // the start of the operation.
    PdfMatrix matrix = PdfMatrix::identity();
    PdfRgba fill;
    PdfRgba stroke;
    // The fill colour is a pattern: `fill` holds black with the fill alpha.
    bool fillIsPattern = false;
    // The union of the boxes of its glyphs; none when it showed no glyph.
    std::optional<PdfRect> bounds;
};

struct PdfTextCharacter {
    char32_t unicode = 0;
    // Inserted by the gap rule: a space, or a line break as "\r" and "\n".
    bool generated = false;
    // The font maps the code to this text; when it does not, `unicode` is the font's best guess
    // (the code itself where nothing else is known).
    bool reliable = true;
    // The glyph's cell: its advance along the baseline, the font's descent to ascent across it.
    // A generated character has the empty box at the end of the character before it.
    PdfRect box;
    PdfPoint origin;
    // Index into `textObjects`; none for generated characters.
    std::optional<std::size_t> textObject;
    // The code shown (a one-byte code of a simple font, the full code of a composite one).
    std::uint32_t code = 0;
};

// How a fragment of text runs.
enum class PdfTextFlow { leftToRight, rightToLeft, vertical, undetermined };

// A run of characters of one line that are all white space, or all not: the words and the spaces
// between them. `start` and `length` count characters of the page.
struct PdfTextFragment {
    std::size_t start = 0;
    std::size_t length = 0;
    PdfRect bounds;
    PdfTextFlow direction = PdfTextFlow::undetermined;
    bool whiteSpace = false;
};

// Limits of one page's reading, over the page and every form it draws together. Exceeding one is
// CosParseException with the text given.
struct PdfContentBudget {
    // Forms nested below the page: "The PDF artwork has too many nested forms".
    int maxFormDepth = 24;
    // Page objects: "The PDF artwork has too many objects".
    std::size_t maxObjects = 60'000;
    // Segments of the clipping paths recorded: "The PDF artwork has too many clipping segments".
    std::size_t maxClipSegments = 100'000;
    // Glyphs shown: "The PDF page has too much text".
    std::size_t maxGlyphs = 1'000'000;
    // Content operations run, those of forms counted each time they are drawn: "The PDF page
    // content is too long".
    std::size_t maxOperations = 5'000'000;
};

class PdfTextPage {
public:
    // Reads page `pageIndex` (a RangeError out of range). A form drawn while it is being drawn is
    // CosParseException "The PDF artwork contains a recursive form"; drawing one form again later
    // is not. Content that stops parsing is read up to the last complete operation.
    [[nodiscard]] static PdfTextPage of(PdfDocument& document, std::int64_t pageIndex, const PdfContentBudget& budget = {});

    PdfTextPage(std::vector<PdfTextCharacter> characters, std::vector<PdfTextObject> objects, std::vector<PdfTextPageFont> fonts);

    [[nodiscard]] const std::vector<PdfTextCharacter>& characters() const { return characters_; }
    [[nodiscard]] const std::vector<PdfTextObject>& textObjects() const { return objects_; }
    [[nodiscard]] const std::vector<PdfTextPageFont>& fonts() const { return fonts_; }

    // The text object of a character that has one.
    [[nodiscard]] const PdfTextObject* textObjectOf(std::size_t character) const;
    // The character's matrix: its text object's matrix moved to the character's origin. The
    // identity moved to the origin for generated characters.
    [[nodiscard]] PdfMatrix matrixOf(std::size_t character) const;

    // Every character, generated ones included, as UTF-8.
    [[nodiscard]] std::string text() const;
    // The same for the characters start to start + length (clamped to the page).
    [[nodiscard]] std::string text(std::size_t start, std::size_t length) const;

    // The page's characters cut into lines at line breaks ("\r" and "\n", which belong to no
    // fragment) and into fragments at changes between white space and other text.
    [[nodiscard]] std::vector<PdfTextFragment> fragments() const;

private:
    std::vector<PdfTextCharacter> characters_;
    std::vector<PdfTextObject> objects_;
    std::vector<PdfTextPageFont> fonts_;
};

} // namespace pdf
