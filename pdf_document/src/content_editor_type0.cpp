/*
 * Replaces text in runs drawn with a composite font. The editor first makes sure that each
 * character of the replacement can be drawn, then hands the run to a TextRunRewriter whose codec
 * reads codes as text and emits glyphs for the new text. Codec and editor share one Type0Font, so
 * glyphs are recorded in the editor's own font and not in a copy.
 */
#include "content_editor_type0.h"

#include "script_text.h"
#include "utf8_text.h"

namespace pdf::detail {
namespace {

// Two-byte Identity-H codes, each a glyph id of the font's program; codes without a ToUnicode
// text read as U+FFFF so that they never match ordinary text.
class Type0RunCodec final : public RunCodec {
public:
    explicit Type0RunCodec(Type0Font& font) : font_(font) {}

    [[nodiscard]] bool twoByteCodes() const override { return true; }

    [[nodiscard]] std::u16string textOf(std::int64_t code) const override
    {
        const auto text = font_.toUnicode().find(static_cast<std::uint64_t>(code));
        return text ? utf16Of(*text) : std::u16string(1, u'\uFFFF');
    }

    [[nodiscard]] double widthOf(std::int64_t code) const override { return font_.widthOf(code); }

    void emitReplacement(std::vector<RunEmit>& emits, std::string_view replacement, bool hasFollowing, double matchedWidth) override
    {
        double width = 0;
        std::size_t position = 0;
        while (position < replacement.size()) {
            const char32_t codePoint = nextCodePoint(replacement, position);
            const std::uint32_t glyph = font_.glyphForRune(codePoint);
            emits.emplace_back(RunCell::ofGlyph(glyph));
            width += font_.recordGlyph(glyph, codePoint);
        }
        // A positive kern pulls the following text back by what the replacement is wider: glyphs
        // of 1200 for a match of 1000 give 200. With nothing following there is no position to
        // keep.
        const double difference = width - matchedWidth;
        if (hasFollowing && difference != 0.0 && std::abs(difference) >= 0.001) {
            emits.emplace_back(RunCell::ofKern(difference));
        }
    }

private:
    Type0Font& font_;
};

} // namespace

std::unique_ptr<Type0RunEditor> Type0RunEditor::tryCreate(CosDocument& document, const std::shared_ptr<CosDictionary>& fontDict)
{
    auto font = Type0Font::forEditing(document, fontDict);
    if (!font) {
        return nullptr;
    }
    return std::unique_ptr<Type0RunEditor>(new Type0RunEditor(std::move(*font)));
}

RunRewrite Type0RunEditor::rewriteRun(const std::vector<ContentOperation>& run, std::string_view find, std::string_view replacement)
{
    // The whole replacement is checked before the codec exists, so a refused one records no glyph.
    // An empty replacement passes.
    std::size_t position = 0;
    while (position < replacement.size()) {
        if (!font_.canDraw(nextCodePoint(replacement, position))) {
            return { run, 0 };
        }
    }
    Type0RunCodec codec(font_);
    return TextRunRewriter(codec).rewrite(run, find, replacement);
}

} // namespace pdf::detail
