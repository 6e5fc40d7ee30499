#include "pdf_document/pdf_acro_form.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "pdf_document/pdf_document.h"

namespace pdf {

namespace {

// What each step of a walk over the form's dictionaries costs the document's work budget.
constexpr std::uint64_t kFormWalkWork = CosDocument::kParseWork;

// A node's own part of its field's name: its /T when that resolves to a string.
struct PartialName {
    bool present = false;
    // Longer than PdfAcroForm::kMaxPartialNameBytes as stored: not decoded.
    bool tooLong = false;
    std::string text;
};

PartialName partialFieldName(CosDocument& cos, const CosDictionary& node)
{
    const auto* name = cos.resolve(node.get("T"))->as<CosString>();
    if (name == nullptr) {
        return {};
    }
    if (name->bytes().size() > PdfAcroForm::kMaxPartialNameBytes) {
        return { true, true, {} };
    }
    return { true, false, name->text() };
}

// The parent's name and a part joined by "." (the part alone under an empty parent); none beyond
// the caps. What is built is charged to the budget.
std::optional<std::string> joinedFieldName(CosDocument& cos, std::string_view parent, const PartialName& part)
{
    if (part.tooLong || parent.size() + 1 + part.text.size() > PdfAcroForm::kMaxFullNameBytes) {
        return std::nullopt;
    }
    cos.chargeWork(kFormWalkWork + parent.size() + part.text.size());
    return parent.empty() ? part.text : std::string(parent) + "." + part.text;
}

// The elements of an array value that resolve to dictionaries, in order; each costs a step.
std::vector<std::shared_ptr<CosDictionary>> formDictionariesOf(CosDocument& cos, const CosObjectPtr& value)
{
    std::vector<std::shared_ptr<CosDictionary>> dictionaries;
    if (const auto array = cosCast<CosArray>(cos.resolve(value))) {
        cos.chargeWork(kFormWalkWork * array->size());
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

// The qualified names of orphan widgets: the non-empty /T texts up the /Parent chain, outermost
// first, joined by ".". Each dictionary's name is built once and kept, so widgets below one long
// chain do not each walk and copy it again.
class QualifiedWidgetNames {
public:
    explicit QualifiedWidgetNames(CosDocument& cos) : cos_(cos) { }

    // None when the name goes beyond the caps.
    std::optional<std::string> of(const std::shared_ptr<CosDictionary>& widget)
    {
        // Up the chain to a dictionary named before, the end of the chain or a repeat.
        std::vector<std::shared_ptr<CosDictionary>> path;
        std::unordered_set<const CosDictionary*> onPath;
        std::shared_ptr<CosDictionary> node = widget;
        while (node && !known_.contains(node.get()) && onPath.insert(node.get()).second) {
            cos_.chargeWork(kFormWalkWork);
            path.push_back(node);
            node = cosCast<CosDictionary>(cos_.resolve(node->get("Parent")));
        }
        std::optional<std::string> name = std::string();
        std::size_t named = path.size();
        if (node && known_.contains(node.get())) {
            name = known_.at(node.get());
        } else if (node) {
            // A loop: the walk from its first repeated dictionary takes the loop once, and only
            // that dictionary's name (not those inside the loop) is the same from every start.
            const auto entry = std::find(path.begin(), path.end(), node);
            named = static_cast<std::size_t>(entry - path.begin());
            for (auto it = path.rbegin(); it != path.rend() - static_cast<std::ptrdiff_t>(named) && name; ++it) {
                name = withPart(*name, **it);
            }
            known_[path[named].get()] = name;
        }
        for (std::size_t i = named; i-- > 0;) {
            if (name) {
                name = withPart(*name, *path[i]);
            }
            known_[path[i].get()] = name;
        }
        return known_.at(widget.get());
    }

private:
    std::optional<std::string> withPart(const std::string& outer, const CosDictionary& node)
    {
        const PartialName part = partialFieldName(cos_, node);
        if (!part.present || (!part.tooLong && part.text.empty())) {
            return outer;
        }
        return joinedFieldName(cos_, outer, part);
    }

    CosDocument& cos_;
    std::unordered_map<const CosDictionary*, std::optional<std::string>> known_;
};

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
    // The names of the named nodes met, each built once; a pending kid refers to its parent's.
    std::vector<std::string> names { std::string() };
    struct Visit {
        std::shared_ptr<CosDictionary> node;
        std::size_t parentName;
    };
    // One visited set for the whole walk: a field has one /Parent, so a dictionary met again (listed
    // twice under /Fields, or the kid of two nodes) is the field already listed, not a second one.
    // The walk runs on a heap stack in the order a depth-first recursion would take.
    std::unordered_set<const CosDictionary*> visited;
    std::vector<Visit> pending;
    auto tops = formDictionariesOf(cos, dictionary_->get("Fields"));
    for (auto top = tops.rbegin(); top != tops.rend(); ++top) {
        pending.push_back({ std::move(*top), 0 });
    }
    while (!pending.empty()) {
        Visit visit = std::move(pending.back());
        pending.pop_back();
        if (!visited.insert(visit.node.get()).second) {
            continue;
        }
        std::size_t name = visit.parentName;
        if (const PartialName part = partialFieldName(cos, *visit.node); part.present) {
            auto joined = joinedFieldName(cos, names[visit.parentName], part);
            if (!joined) {
                damagedFields_.push_back(std::move(visit.node));
                continue;
            }
            names.push_back(std::move(*joined));
            name = names.size() - 1;
        }
        const std::size_t firstKid = pending.size();
        for (auto& kid : formDictionariesOf(cos, visit.node->get("Kids"))) {
            if (cos.resolve(kid->get("T"))->is<CosString>()) {
                pending.push_back({ std::move(kid), name });
            }
        }
        if (pending.size() == firstKid) {
            fields.push_back(std::make_shared<PdfFormField>(PdfFormField::Key {}, *this, std::move(visit.node), names[name]));
        } else {
            std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(firstKid), pending.end());
        }
    }
}

void PdfAcroForm::reconcileOrphanWidgets(Fields& fields)
{
    CosDocument& cos = document_->cos();
    const auto members = fieldTreeMembers(cos, *dictionary_);
    std::vector<std::string> names;
    std::map<std::string, PdfFormField::Widgets> orphans;
    QualifiedWidgetNames qualified(cos);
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
            const std::optional<std::string> found = qualified.of(widget);
            if (!found) {
                damagedFields_.push_back(std::move(widget));
                continue;
            }
            const std::string& name = *found;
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
