#pragma once

// Replacing text drawn in a composite font with glyphs of the font's own program: one run editor
// per font resource and replacement call.

#include <memory>
#include <string_view>
#include <vector>

#include "content_run_rewriter.h"
#include "pdf_cos/cos_document.h"
#include "pdf_document/type0_font.h"

namespace pdf::detail {

class Type0RunEditor {
public:
    // None when the font cannot be edited (Type0Font::forEditing).
    [[nodiscard]] static std::unique_ptr<Type0RunEditor> tryCreate(CosDocument& document, const std::shared_ptr<CosDictionary>& fontDict);

    // The run unchanged with count 0 when the replacement needs a character the font cannot draw
    // as itself (no glyph, or a glyph the file's text already reads as something else).
    [[nodiscard]] RunRewrite rewriteRun(const std::vector<ContentOperation>& run, std::string_view find, std::string_view replacement);

    [[nodiscard]] Type0Font& font() { return font_; }

private:
    explicit Type0RunEditor(Type0Font font) : font_(std::move(font)) {}
    Type0Font font_;
};

} // namespace pdf::detail
