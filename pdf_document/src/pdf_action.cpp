/*
 * Turns a PDF action dictionary into an immutable action object. PdfAction::parse resolves the
 * value, reads its /S name and builds the matching subclass from the one entry that kind needs.
 * Script text goes through scriptOf, which takes a string or a stream. The result is null when the
 * value is no dictionary or a handled kind lacks a usable entry, and a PdfUnknownAction for other
 * kinds.
 */
#include "pdf_document/pdf_action.h"

#include "pdf_document/pdf_document.h"
#include "utf8_text.h"

namespace pdf {
namespace {

// The bytes as UTF-8, malformed sequences replaced by U+FFFD.
std::string validUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t position = 0;
    // nextCodePoint has to move position forward, since nothing else in the loop does.
    while (position < bytes.size()) {
        detail::appendUtf8(out, detail::nextCodePoint(bytes, position));
    }
    return out;
}

std::optional<std::string> scriptOf(CosDocument& cos, const CosObjectPtr& value)
{
    const CosObjectPtr script = cos.resolve(value);
    if (const auto* text = script->as<CosString>()) {
        return text->text();
    }
    // A stream holds raw bytes with no text decoding of its own, hence the pass through validUtf8.
    if (auto stream = cosCast<CosStream>(script)) {
        return validUtf8(cos.decodeStreamData(stream).asStringView());
    }
    return std::nullopt;
}

} // namespace

std::shared_ptr<const PdfAction> PdfAction::parse(PdfDocument& document, const CosObjectPtr& value)
{
    CosDocument& cos = document.cos();
    const auto action = cosCast<CosDictionary>(cos.resolve(value));
    if (!action) {
        return nullptr;
    }
    // A missing or non-name /S leaves kind empty, which matches no branch and ends as
    // PdfUnknownAction.
    const auto* kindName = cos.resolve(action->get("S"))->as<CosName>();
    const std::string kind = kindName != nullptr ? kindName->value() : std::string();
    if (kind == "URI") {
        const auto* uri = cos.resolve(action->get("URI"))->as<CosString>();
        return uri != nullptr ? std::make_shared<const PdfUriAction>(uri->text()) : nullptr;
    }
    if (kind == "GoTo") {
        auto destination = PdfDestination::parse(document, action->get("D"));
        return destination ? std::make_shared<const PdfGoToAction>(std::move(*destination)) : nullptr;
    }
    if (kind == "Named") {
        const auto* name = cos.resolve(action->get("N"))->as<CosName>();
        return name != nullptr ? std::make_shared<const PdfNamedAction>(name->value()) : nullptr;
    }
    if (kind == "JavaScript") {
        auto script = scriptOf(cos, action->get("JS"));
        return script ? std::make_shared<const PdfJavaScriptAction>(std::move(*script)) : nullptr;
    }
    return std::make_shared<const PdfUnknownAction>();
}

} // namespace pdf
