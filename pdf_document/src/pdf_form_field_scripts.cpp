// The scripts of a form field: read from the additional actions of the field and its widgets.
#include <array>
#include <map>

#include "pdf_document/pdf_acro_form.h"
#include "pdf_document/pdf_action.h"
#include "pdf_document/pdf_document.h"

namespace pdf {

// The result is kept in scripts_, so the dictionaries are read and the scripts parsed on the first
// call and later calls return the same object. A change made to the actions afterwards does not
// show here while scripts_ is set.
const PdfFieldScripts& PdfFormField::scripts() const
{
    if (scripts_) {
        return *scripts_;
    }
    PdfDocument& document = form_->document();
    CosDocument& cos = document.cos();
    constexpr std::array<std::pair<PdfFieldScriptTrigger, const char*>, 4> kEntries { { { PdfFieldScriptTrigger::keystroke, "K" },
        { PdfFieldScriptTrigger::format, "F" }, { PdfFieldScriptTrigger::validate, "V" }, { PdfFieldScriptTrigger::calculate, "C" } } };
    // The first dictionary that names a trigger wins, even when its action is no script.
    std::map<PdfFieldScriptTrigger, std::string> texts;
    const auto readActions = [&](const CosDictionary& dictionary) {
        const auto actions = cosCast<CosDictionary>(cos.resolve(dictionary.get("AA")));
        if (!actions) {
            return;
        }
        for (const auto& [trigger, key] : kEntries) {
            if (texts.contains(trigger) || !actions->containsKey(key)) {
                continue;
            }
            const auto script = std::dynamic_pointer_cast<const PdfJavaScriptAction>(PdfAction::parse(document, actions->get(key)));
            // An action that is no JavaScript is stored as empty text. That entry marks the
            // trigger as taken, so a widget read later cannot supply a script for it.
            texts[trigger] = script ? script->script() : std::string {};
        }
    };
    // The field is read before its widgets because readActions does not overwrite: with K on both,
    // the field's K is kept, and a widget adds just the triggers still open.
    readActions(*dictionary_);
    for (const auto& widget : widgets()) {
        // A field merged with its widget has the same dictionary in its widget list, and that one
        // has been read already.
        if (widget != dictionary_) {
            readActions(*widget);
        }
    }
    if (texts.empty()) {
        scripts_ = PdfFieldScripts::none();
        return *scripts_;
    }
    // A trigger that no dictionary names gets a null script, while a taken one goes through the
    // parser.
    const auto slot = [&](PdfFieldScriptTrigger trigger) -> PdfFieldScripts::Script {
        const auto found = texts.find(trigger);
        return found != texts.end() ? parsePdfFieldScript(found->second, trigger) : nullptr;
    };
    scripts_ = std::make_shared<const PdfFieldScripts>(slot(PdfFieldScriptTrigger::keystroke), slot(PdfFieldScriptTrigger::format),
        slot(PdfFieldScriptTrigger::validate), slot(PdfFieldScriptTrigger::calculate));
    return *scripts_;
}

PdfFieldDisplay PdfFormField::displayFor(const std::string& value) const { return scripts().display(value); }

} // namespace pdf
