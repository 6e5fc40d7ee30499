#pragma once

// Rewriting one run of text-showing operations (consecutive Tj and TJ in one font and size) so
// that every occurrence of a text is drawn as another text. The run is split into cells (one glyph
// code, or one kerning number of a TJ array), searched on glyph boundaries, and joined back into
// Tj and TJ operations; after a replacement followed by more glyphs a kerning number makes up the
// difference in width, so the rest of the run stays where it was. A codec says how codes read,
// measure and are written, and what a replacement draws.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pdf_cos/content_operation.h"
#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_object.h"
#include "pdf_document/simple_font.h"

namespace pdf::detail {

// One glyph code, or one number of a TJ array (thousandths of text space; positive moves left).
struct RunCell {
    std::optional<std::int64_t> glyph;
    std::optional<double> kern;

    [[nodiscard]] static RunCell ofGlyph(std::int64_t code) { return { code, std::nullopt }; }
    [[nodiscard]] static RunCell ofKern(double value) { return { std::nullopt, value }; }
};

// What the rewriter produces in order: a cell to show, or a finished operation placed between
// show operations (a font switch, the Tj of a restyled replacement).
using RunEmit = std::variant<RunCell, ContentOperation>;

struct RunRewrite {
    std::vector<ContentOperation> operations;
    std::int64_t count = 0;
};

class RunCodec {
public:
    virtual ~RunCodec() = default;

    // Two-byte codes written as hex strings (composite fonts), else one-byte codes written literal.
    [[nodiscard]] virtual bool twoByteCodes() const { return false; }
    // The code's text as UTF-16 (possibly empty).
    [[nodiscard]] virtual std::u16string textOf(std::int64_t code) const = 0;
    // Thousandths of the font's em.
    [[nodiscard]] virtual double widthOf(std::int64_t code) const = 0;
    // Appends what draws one replacement of a span `matchedWidth` wide; `hasFollowing` when glyphs
    // of the run follow the span.
    virtual void emitReplacement(std::vector<RunEmit>& emits, std::string_view replacement, bool hasFollowing, double matchedWidth) = 0;
};

class TextRunRewriter {
public:
    explicit TextRunRewriter(RunCodec& codec) : codec_(codec) {}
    // The run's new operations and the number of occurrences replaced; the run itself and 0 when
    // nothing was replaced.
    [[nodiscard]] RunRewrite rewrite(const std::vector<ContentOperation>& run, std::string_view find, std::string_view replacement);

private:
    RunCodec& codec_;
};

[[nodiscard]] std::vector<RunCell> simpleRunCells(const std::vector<ContentOperation>& run);
[[nodiscard]] std::vector<RunCell> type0RunCells(const std::vector<ContentOperation>& run);
[[nodiscard]] bool type0RunHasOddString(const std::vector<ContentOperation>& run);

// Joins emits into Tj and TJ operations. A run of one Tj that comes out as one Tj keeps its
// operation with the new bytes in the string form it had.
[[nodiscard]] std::vector<ContentOperation> coalesceRun(const std::vector<ContentOperation>& run, const std::vector<RunEmit>& emits, bool twoByteCodes);

// A kern or size taken to three decimals: an integer when whole, else a real.
[[nodiscard]] CosObjectPtr rewrittenNumber(double value);
[[nodiscard]] ContentOperation fontSelection(const std::string& name, double size);

// The replacement in the run's own simple font, joined into the surrounding show array.
class SimpleRunCodec final : public RunCodec {
public:
    SimpleRunCodec(const SimpleFont& font, Bytes encoded) : font_(font), encoded_(std::move(encoded)) {}
    [[nodiscard]] std::u16string textOf(std::int64_t code) const override;
    [[nodiscard]] double widthOf(std::int64_t code) const override { return font_.widthOf(code); }
    void emitReplacement(std::vector<RunEmit>& emits, std::string_view replacement, bool hasFollowing, double matchedWidth) override;

private:
    const SimpleFont& font_;
    Bytes encoded_;
};

// The face a restyled replacement is drawn in: its resource name (none keeps the font in force),
// the shown bytes, and their width in thousandths of that face's em.
struct StyledFace {
    std::optional<std::string> resourceName;
    Bytes shown;
    double width = 0;
};

// The replacement as a Tj of its own, with a switch to another face or size around it.
class StyledRunCodec final : public RunCodec {
public:
    StyledRunCodec(const SimpleFont& font, SimpleFont::WidthFunction widths, std::function<StyledFace()> faceSupplier, double newSize,
        double currentSize, std::optional<std::string> currentFontName)
        : font_(font), widths_(std::move(widths)), faceSupplier_(std::move(faceSupplier)), newSize_(newSize), currentSize_(currentSize),
          currentFontName_(std::move(currentFontName))
    {
    }
    [[nodiscard]] std::u16string textOf(std::int64_t code) const override;
    [[nodiscard]] double widthOf(std::int64_t code) const override { return widths_(code); }
    void emitReplacement(std::vector<RunEmit>& emits, std::string_view replacement, bool hasFollowing, double matchedWidth) override;

private:
    const SimpleFont& font_;
    SimpleFont::WidthFunction widths_;
    std::function<StyledFace()> faceSupplier_;
    double newSize_;
    double currentSize_;
    std::optional<std::string> currentFontName_;
    std::optional<StyledFace> face_;
};

} // namespace pdf::detail
