/*
 * Declares the state and the member functions that interpret a page's drawing operators and
 * collect what they draw. Each operator changes the current graphics state, the current path or
 * the two text matrices. The text operators turn shown strings into characters, text objects and
 * page objects. These results refer to each other by index into the member vectors, so entries may
 * be appended but must not be reordered.
 */
#pragma once

// The reader behind readPageContent: the graphics state it follows through q/Q, text objects and
// forms, and the operators that change it. Its containers and objects, its paths and colours, and
// its text are kept in page_content_reader.cpp, page_content_graphics.cpp and page_content_text.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "colour_space.h"
#include "glyph_font.h"
#include "pdf_cos/content_operation.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_page_objects.h"
#include "pdf_document/pdf_text_page.h"
#include "text_gap_rule.h"

namespace pdf::detail::content_reading {

// Maps a point as a row vector, so in a.concat(b) the matrix a acts first. With a = d = 2, e = 10
// and the rest 0, the point (3, 4) becomes (16, 8).
inline PdfPoint apply(const PdfMatrix& m, double x, double y) { return { m.a() * x + m.c() * y + m.e(), m.b() * x + m.d() * y + m.f() }; }

// The name at the operand index, if it is one.
std::optional<std::string> nameOperand(const ContentOperation& op, std::size_t index = 0);

// The default is opaque black in device grey. The alpha in rgb is not the one drawn with: text
// objects overwrite it from fillAlpha or strokeAlpha.
struct Colour {
    std::shared_ptr<const ColourSpace> space = ColourSpace::deviceGray();
    PdfRgba rgb { 0, 0, 0, 255 };
    bool pattern = false;
};

struct GraphicsState {
    // The container's space, and default user space.
    PdfMatrix ctm = PdfMatrix::identity();
    // Text is placed through this matrix, not through ctm, so boxes and origins come out in page
    // coordinates even inside a form.
    PdfMatrix pageMatrix = PdfMatrix::identity();
    std::shared_ptr<const PdfClip> clip;
    Colour fill;
    Colour stroke;
    double fillAlpha = 1;
    double strokeAlpha = 1;
    // Borrowed from the reader's fonts_, which owns the glyphs. It is null until a font is
    // selected, and showText then selects a fallback.
    const GlyphFont* font = nullptr;
    std::size_t fontIndex = 0;
    double fontSize = 0;
    double charSpacing = 0;
    double wordSpacing = 0;
    // A ratio, not the percentage the operator carries: 80 Tz is kept as 0.8.
    double horizontalScaling = 1;
    double leading = 0;
    double rise = 0;
    int renderMode = 0;
};

struct Frame {
    std::shared_ptr<CosDictionary> resources;
    PdfMatrix toPage = PdfMatrix::identity();
    std::optional<std::size_t> form;
    int depth = 0;
};

// Keeps references to the document and the budget, so both must outlive the reader.
class Reader {
public:
    Reader(PdfDocument& document, const PdfContentBudget& budget) : document_(document), cos_(document.cos()), budget_(budget) {}

    PdfPageContent read(std::int64_t pageIndex);

private:
    // ---- containers ----

    void run(ByteView content, const Frame& frame);
    std::shared_ptr<CosDictionary> resource(std::string_view category, const std::optional<std::string>& name);
    CosObjectPtr resourceObject(std::string_view category, const std::optional<std::string>& name);

    // ---- operators ----

    static double number(const ContentOperation& op, std::size_t i);
    static std::size_t count(const ContentOperation& op);
    static PdfMatrix matrixOf(const ContentOperation& op);
    void step(const ContentOperation& op, const std::string& name);
    void stepShort(const ContentOperation& op, char c);
    bool twoLetterOperator(const ContentOperation& op, const std::string& name);
    void otherOperator(const ContentOperation& op, const std::string& name);

    // ---- paths and clips ----

    void buildPath(const ContentOperation& op, char c);
    void addSegment(const PdfPathSegment& segment);
    void endPath(bool paints, bool closes);
    void clearPath();

    // ---- colours and graphics state parameters ----

    void setDeviceColour(const ContentOperation& op, bool fill, const std::shared_ptr<const ColourSpace>& space);
    void setColourSpace(const ContentOperation& op, bool fill);
    void setColour(const ContentOperation& op, bool fill);
    void setExtGState(const std::optional<std::string>& name);

    // ---- XObjects, shadings and objects ----

    std::size_t addObject(PdfPageObjectKind kind, std::optional<PdfRect> bounds);
    void shading(const std::optional<std::string>& name);
    void drawXObject(const std::optional<std::string>& name);
    void drawForm(const std::shared_ptr<CosStream>& form, const std::optional<std::string>& name);

    // ---- text ----

    bool textOperator(const ContentOperation& op, const std::string& name);
    void setTextParameter(char which, double value);
    void nextLine();
    void selectFont(const std::shared_ptr<CosDictionary>& fontDict, double size);
    void showText(const ContentOperation& op, const std::string& name);

    // The progress of one text-showing operator. The matrix stays fixed while position moves
    // through text space, horizontally or vertically, and finishShow then adds the distance to the
    // text matrix. The object stays empty until a glyph is shown.
    struct Show {
        PdfMatrix matrix = PdfMatrix::identity();
        double position = 0;
        bool vertical = false;
        std::optional<std::size_t> object;
    };

    Show startShow();
    void finishShow(const Show& show);
    std::size_t textObjectOf(Show& show);
    void showString(Show& show, const CosString& string);
    void insertGap(GapInsert insert);

    // Holding the dictionary keeps its address from being reused while it serves as the key in
    // fonts_. The index is the font's place in fontInfos_.
    struct Font {
        std::shared_ptr<CosDictionary> dictionary;
        std::unique_ptr<GlyphFont> glyphs;
        std::size_t index;
    };

    PdfDocument& document_;
    CosDocument& cos_;
    const PdfContentBudget& budget_;
    const Frame* frame_ = nullptr;
    GraphicsState gs_;
    PdfMatrix textMatrix_ = PdfMatrix::identity();
    // The start of the current line. Showing text moves only textMatrix_, so the next line is
    // measured from here.
    PdfMatrix lineMatrix_ = PdfMatrix::identity();
    bool textClip_ = false;
    // The first segments of the current path (as many as a clip may hold), how many it has and
    // their bounds.
    std::vector<PdfPathSegment> path_;
    std::size_t pathSegments_ = 0;
    std::optional<PdfRect> pathBounds_;
    PdfPoint current_;
    PdfPoint subpathStart_;
    bool clipPending_ = false;
    bool clipEvenOdd_ = false;
    std::vector<const CosStream*> formStack_;
    std::unordered_map<const CosDictionary*, Font> fonts_;
    // Scratch buffers, cleared before use and kept as members to spare an allocation for each
    // string and glyph.
    std::vector<FontCode> codes_;
    std::u32string text_;
    // The last glyph shown. It outlives its string and its operator, so gaps between separate
    // shows are judged too.
    std::optional<GlyphPlacement> previous_;
    std::size_t operations_ = 0;
    std::size_t glyphs_ = 0;
    std::size_t clipSegments_ = 0;

    std::vector<PdfTextCharacter> characters_;
    std::vector<PdfTextObject> textObjects_;
    std::vector<PdfTextPageFont> fontInfos_;
    std::vector<PdfPageObject> objects_;
};

} // namespace pdf::detail::content_reading
