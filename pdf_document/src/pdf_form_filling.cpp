// Form widget appearances drawn again from the values the form holds, each in its widget's own
// orientation, so that field text, list entries and check marks stay upright on a turned page.
#include <algorithm>
#include <unordered_set>

#include "form_widget_drawing.h"
#include "pdf_document/pdf_acro_form.h"
#include "pdf_document/pdf_editor.h"

namespace pdf {

std::shared_ptr<PdfAcroForm> PdfEditor::acroForm() { return PdfAcroForm::of(*document_); }

// First turns the page's widgets to the page's present rotation, then redraws the fields they
// belong to. Text and choice fields are redrawn in all their widgets, wherever those lie, while
// buttons are redrawn just for the widgets on this page. A document without a form is left as it
// is.
void PdfEditor::regenerateFormAppearancesOnPage(std::int64_t pageIndex)
{
    const auto form = acroForm();
    if (!form) {
        return;
    }
    CosDocument& cos = document_->cos();
    const int rotation = detail::normalizedWidgetRotation(document_->page(pageIndex)->rotation());
    for (const auto& field : form->fields()) {
        std::vector<std::size_t> onPage;
        const auto& widgets = field->widgets();
        for (std::size_t i = 0; i < widgets.size(); ++i) {
            if (form->pageIndexOf(*widgets[i]) == pageIndex) {
                onPage.push_back(i);
                // The rotation is stored before the drawing below because prepareWidgetRotation
                // prefers a rotation the widget declares. An old value left in place would win
                // over the page's new one.
                detail::setWidgetRotation(cos, *widgets[i], rotation);
                // Staged before the type is looked at, so that the new rotation is recorded even
                // for a field that the switch does not redraw.
                stageFormDictionary(*form, widgets[i]);
            }
        }
        if (onPage.empty()) {
            continue;
        }
        switch (field->type()) {
        case PdfFieldType::text:
            regenerateVariableText(*field, field->value().value_or(""));
            stageFormDictionary(*form, field->dictionary());
            break;
        case PdfFieldType::checkBox:
        case PdfFieldType::radioGroup:
            for (const std::size_t index : onPage) {
                regenerateButtonStates(*field, index, widgets[index]);
                stageFormDictionary(*form, widgets[index]);
            }
            break;
        case PdfFieldType::comboBox:
        case PdfFieldType::listBox:
            // A list box without options has no rows to draw, so its value is drawn as plain text,
            // the way a combo box is.
            if (field->type() == PdfFieldType::listBox && !field->options().empty()) {
                regenerateListBox(*field);
            } else {
                regenerateVariableText(*field, choiceDisplay(*field));
            }
            stageFormDictionary(*form, field->dictionary());
            break;
        default:
            break;
        }
    }
}

// Turns the stored value into the text a reader sees: if an option exports "DE" and displays
// "Germany", the value "DE" gives "Germany". The first match wins among duplicates, a value that
// matches no option is shown as it stands, and a missing value gives empty text.
std::string PdfEditor::choiceDisplay(const PdfFormField& field)
{
    const auto value = field.value();
    if (!value) {
        return {};
    }
    for (const auto& option : field.options()) {
        if (option.exportValue == *value) {
            return option.displayText;
        }
    }
    return *value;
}

// A declared rotation is returned untouched. Otherwise the page's rotation is used and, unless it
// is 0, written into the widget, so that the widget agrees with the appearance drawn for it. A
// widget whose page index is out of range counts as not turned.
int PdfEditor::prepareWidgetRotation(const PdfFormField& field, std::size_t index, CosDictionary& widget)
{
    CosDocument& cos = document_->cos();
    if (const auto declared = detail::declaredWidgetRotation(cos, widget)) {
        return *declared;
    }
    const std::int64_t page = field.widgetPageIndex(static_cast<std::int64_t>(index));
    const int rotation = page < 0 || page >= document_->pageCount() ? 0 : detail::normalizedWidgetRotation(document_->page(page)->rotation());
    if (rotation != 0) {
        detail::setWidgetRotation(cos, widget, rotation);
    }
    return rotation;
}

// Draws one form for each state and puts them in a new AP dictionary, which replaces the old one
// with everything it held. Staging the widget is left to the caller.
void PdfEditor::regenerateButtonStates(const PdfFormField& field, std::size_t index, const std::shared_ptr<CosDictionary>& widget)
{
    CosDocument& cos = document_->cos();
    const auto frame = detail::widgetFrameOf(cos, *widget, [&] { return prepareWidgetRotation(field, index, *widget); });
    if (!frame) {
        return;
    }
    std::vector<std::string> states = detail::widgetStateNames(cos, *widget);
    // all_of is also true for an empty list, so a widget without states gets an on state too: the
    // field's first one, or "Yes" if the field has none. With no on states in the field, an empty
    // list ends as "Yes" and "Off".
    if (std::all_of(states.begin(), states.end(), [](const std::string& state) { return state == "Off"; })) {
        const auto onStates = field.onStates();
        states.push_back(onStates.empty() ? "Yes" : onStates.front());
    }
    if (std::find(states.begin(), states.end(), "Off") == states.end()) {
        states.emplace_back("Off");
    }
    auto normal = std::make_shared<CosDictionary>();
    for (const auto& state : states) {
        ContentWriter writer;
        detail::beginWidgetOrientation(writer, frame->rotation, frame->width, frame->height);
        detail::paintWidgetDecorations(writer, cos, *widget, frame->box);
        // Both kinds of state get the widget's decorations, so the unchecked one differs just by
        // the missing mark.
        if (state != "Off") {
            detail::paintCheckMark(writer, frame->box);
        }
        detail::endWidgetOrientation(writer, frame->rotation);
        normal->set(state, std::make_shared<CosReference>(addObject(detail::widgetForm(writer, frame->width, frame->height, nullptr))));
    }
    auto appearances = std::make_shared<CosDictionary>();
    appearances->set("N", normal);
    widget->set("AP", appearances);
}

// An existing AP is updated in place and keeps its other entries; a new one is made when there is
// none. The widget itself is not staged here.
CosReference PdfEditor::setNormalAppearance(CosDictionary& widget, std::shared_ptr<CosStream> appearance)
{
    CosDocument& cos = document_->cos();
    const CosReference reference = addObject(std::move(appearance));
    const CosObjectPtr stored = cos.resolve(widget.get("AP"));
    if (const auto appearances = cosCast<CosDictionary>(stored)) {
        appearances->set("N", std::make_shared<CosReference>(reference));
        // An appearance dictionary of its own number is written only when it is recorded too.
        if (cos.referenceTo(*appearances)) {
            updater_.markChanged(appearances);
        }
    } else {
        auto created = std::make_shared<CosDictionary>();
        created->set("N", std::make_shared<CosReference>(reference));
        widget.set("AP", created);
    }
    return reference;
}

// A dictionary without an object number is written as part of the object that holds it, so the
// walk climbs through Parent to the first numbered one and stages that. If there is none, the form
// dictionary is marked, or the catalog when the form has no number either.
void PdfEditor::stageFormDictionary(PdfAcroForm& form, const std::shared_ptr<CosDictionary>& dictionary)
{
    CosDocument& cos = document_->cos();
    std::unordered_set<const CosDictionary*> seen;
    // The seen set ends the walk when Parent entries form a loop.
    for (auto node = dictionary; node && seen.insert(node.get()).second; node = cosCast<CosDictionary>(cos.resolve(node->get("Parent")))) {
        if (const auto reference = cos.referenceTo(*node)) {
            updater_.replaceObject(reference->objectNumber(), node);
            return;
        }
    }
    if (cos.referenceTo(*form.dictionary())) {
        updater_.markChanged(form.dictionary());
    } else {
        updater_.markChanged(document_->catalog());
    }
}

} // namespace pdf
