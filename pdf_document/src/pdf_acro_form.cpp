#include "pdf_document/pdf_acro_form.h"

#include <map>
#include <unordered_set>

#include "pdf_document/pdf_document.h"

namespace pdf {

namespace {

// Text of a /T entry when it resolves to a string.
std::optional<std::string> partialFieldName(CosDocument& cos, const CosDictionary& node)
{
    const auto* name = cos.resolve(node.get("T"))->as<CosString>();
    return name != nullptr ? std::optional(name->text()) : std::nullopt;
}

// The elements of an array value that resolve to dictionaries, in order.
std::vector<std::shared_ptr<CosDictionary>> formDictionariesOf(CosDocument& cos, const CosObjectPtr& value)
{
    std::vector<std::shared_ptr<CosDictionary>> dictionaries;
    if (const auto array = cosCast<CosArray>(cos.resolve(value))) {
        for (const auto& element : *array) {
            if (auto dictionary = cosCast<CosDictionary>(cos.resolve(element))) {
                dictionaries.push_back(std::move(dictionary));
            }
        }
    }
    return dictionaries;
}

// Everything the field tree reaches through /Kids, fields and widgets alike, on a heap stack.
std::unordered_set<const CosDictionary*> fieldTreeMembers(CosDocument& cos, const CosDictionary& form)
{
    std::unordered_set<const CosDictionary*> members;
    std::vector<std::shared_ptr<CosDictionary>> pending = formDictionariesOf(cos, form.get("Fields"));
    while (!pending.empty()) {
        const auto node = std::move(pending.back());
        pending.pop_back();
        if (members.insert(node.get()).second) {
            auto kids = formDictionariesOf(cos, node->get("Kids"));
            pending.insert(pending.end(), kids.rbegin(), kids.rend());
        }
    }
    return members;
}

// The non-empty /T texts from the widget up its /Parent chain, outermost first, joined by ".".
std::string qualifiedWidgetName(CosDocument& cos, const std::shared_ptr<CosDictionary>& widget)
{
    std::vector<std::string> parts;
    std::unordered_set<const CosDictionary*> seen;
    for (auto node = widget; node && seen.insert(node.get()).second; node = cosCast<CosDictionary>(cos.resolve(node->get("Parent")))) {
        if (auto part = partialFieldName(cos, *node); part && !part->empty()) {
            parts.push_back(std::move(*part));
        }
    }
    std::string name;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        name += (name.empty() ? "" : ".") + *part;
    }
    return name;
}

} // namespace

std::shared_ptr<PdfAcroForm> PdfAcroForm::of(PdfDocument& document)
{
    auto dictionary = cosCast<CosDictionary>(document.cos().resolve(document.catalog()->get("AcroForm")));
    return dictionary ? std::make_shared<PdfAcroForm>(Key {}, document, std::move(dictionary)) : nullptr;
}

PdfAcroForm::PdfAcroForm(Key, PdfDocument& document, std::shared_ptr<CosDictionary> dictionary)
    : document_(&document), dictionary_(std::move(dictionary))
{
}

const PdfAcroForm::Fields& PdfAcroForm::fields()
{
    if (!fields_) {
        Fields fields;
        appendTreeFields(fields);
        reconcileOrphanWidgets(fields);
        fields_ = std::move(fields);
    }
    return *fields_;
}

void PdfAcroForm::appendTreeFields(Fields& fields)
{
    CosDocument& cos = document_->cos();
    struct Visit {
        std::shared_ptr<CosDictionary> node;
        std::string parentName;
    };
    // One visited set per top-level entry: a subtree listed twice under /Fields is listed twice.
    // The walk runs on a heap stack in the order a depth-first recursion would take.
    for (auto& top : formDictionariesOf(cos, dictionary_->get("Fields"))) {
        std::unordered_set<const CosDictionary*> visited;
        std::vector<Visit> pending { { std::move(top), {} } };
        while (!pending.empty()) {
            Visit visit = std::move(pending.back());
            pending.pop_back();
            if (!visited.insert(visit.node.get()).second) {
                continue;
            }
            std::string name = std::move(visit.parentName);
            if (const auto part = partialFieldName(cos, *visit.node)) {
                name = name.empty() ? *part : name + "." + *part;
            }
            std::vector<Visit> children;
            for (auto& kid : formDictionariesOf(cos, visit.node->get("Kids"))) {
                if (partialFieldName(cos, *kid)) {
                    children.push_back({ std::move(kid), name });
                }
            }
            if (children.empty()) {
                fields.push_back(std::make_shared<PdfFormField>(PdfFormField::Key {}, *this, std::move(visit.node), std::move(name)));
            } else {
                pending.insert(pending.end(), std::make_move_iterator(children.rbegin()), std::make_move_iterator(children.rend()));
            }
        }
    }
}

void PdfAcroForm::reconcileOrphanWidgets(Fields& fields)
{
    CosDocument& cos = document_->cos();
    const auto members = fieldTreeMembers(cos, *dictionary_);
    std::vector<std::string> names;
    std::map<std::string, PdfFormField::Widgets> orphans;
    for (const auto& page : pageDictionaries()) {
        const auto annots = cosCast<CosArray>(cos.resolve(page->get("Annots")));
        if (!annots) {
            continue;
        }
        for (const auto& element : *annots) {
            auto widget = cosCast<CosDictionary>(cos.resolve(element));
            const auto* subtype = widget ? cos.resolve(widget->get("Subtype"))->as<CosName>() : nullptr;
            if (subtype == nullptr || subtype->value() != "Widget" || members.contains(widget.get())) {
                continue;
            }
            std::string name = qualifiedWidgetName(cos, widget);
            if (name.empty()) {
                continue;
            }
            auto& list = orphans[name];
            if (list.empty()) {
                names.push_back(name);
            }
            list.push_back(std::move(widget));
        }
    }
    if (names.empty()) {
        return;
    }
    std::unordered_set<std::string> listed;
    std::unordered_set<std::string> replaced;
    for (const auto& field : fields) {
        listed.insert(field->fullName());
        const auto found = orphans.find(field->fullName());
        if (found == orphans.end()) {
            continue;
        }
        bool onPage = false;
        for (std::size_t i = 0; i < field->widgets().size() && !onPage; ++i) {
            onPage = field->widgetPageIndex(static_cast<std::int64_t>(i)) >= 0;
        }
        if (!onPage) {
            field->overrideWidgets(found->second);
            replaced.insert(found->first);
        }
    }
    for (const auto& name : names) {
        if (!replaced.contains(name) && !listed.contains(name)) {
            auto& widgets = orphans.at(name);
            auto field = std::make_shared<PdfFormField>(PdfFormField::Key {}, *this, widgets.front(), name);
            field->overrideWidgets(std::move(widgets));
            fields.push_back(std::move(field));
        }
    }
}

bool PdfAcroForm::hasXfa() const
{
    const CosObjectPtr xfa = document_->cos().resolve(dictionary_->get("XFA"));
    if (const auto* array = xfa->as<CosArray>()) {
        return !array->empty();
    }
    return xfa->is<CosStream>();
}

std::shared_ptr<CosDictionary> PdfAcroForm::defaultResources() const
{
    return cosCast<CosDictionary>(document_->cos().resolve(dictionary_->get("DR")));
}

std::optional<std::string> PdfAcroForm::defaultAppearance() const
{
    const auto* appearance = document_->cos().resolve(dictionary_->get("DA"))->as<CosString>();
    return appearance != nullptr ? std::optional(appearance->text()) : std::nullopt;
}

const PdfAcroForm::PageDictionaries& PdfAcroForm::pageDictionaries()
{
    if (!pageDictionaries_) {
        PageDictionaries dictionaries;
        for (const auto& page : document_->pages()) {
            dictionaries.push_back(page->dictionary());
        }
        pageDictionaries_ = std::move(dictionaries);
    }
    return *pageDictionaries_;
}

std::int64_t PdfAcroForm::pageIndexOf(const CosDictionary& widget)
{
    if (const auto page = cosCast<CosDictionary>(document_->cos().resolve(widget.get("P")))) {
        if (const std::int64_t found = document_->pageIndexOf(*page); found >= 0) {
            return found;
        }
    }
    return pageIndexOfAnnotation(widget);
}

std::int64_t PdfAcroForm::pageIndexOfAnnotation(const CosDictionary& annotation)
{
    if (!widgetPages_) {
        CosDocument& cos = document_->cos();
        std::unordered_map<const CosDictionary*, std::int64_t> pages;
        const auto& dictionaries = pageDictionaries();
        for (std::size_t index = 0; index < dictionaries.size(); ++index) {
            if (const auto annots = cosCast<CosArray>(cos.resolve(dictionaries[index]->get("Annots")))) {
                for (const auto& element : *annots) {
                    // The document keeps every object it loaded, so the addresses stay valid.
                    if (const auto entry = cosCast<CosDictionary>(cos.resolve(element))) {
                        pages.emplace(entry.get(), static_cast<std::int64_t>(index));
                    }
                }
            }
        }
        widgetPages_ = std::move(pages);
    }
    const auto found = widgetPages_->find(&annotation);
    return found != widgetPages_->end() ? found->second : -1;
}

} // namespace pdf
