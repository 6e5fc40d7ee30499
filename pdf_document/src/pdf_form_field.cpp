/*
 * Reads the properties of one form field from its dictionary, resolving references through the
 * document that the form belongs to. Most getters fetch an entry with `inherited`, which climbs
 * the parent chain, and then check its object type, falling back to a neutral result when it does
 * not fit. Values can also come from an overriding widget list, which takes precedence over the
 * inherited entry. The selection combines `options` and `values` with the stored indices. Widgets
 * are collected on first use and cached until they are overridden.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_set>

#include "pdf_document/pdf_acro_form.h"
#include "pdf_document/pdf_document.h"

namespace pdf {

namespace {

// Field flags (ISO 32000-1, tables 226, 228, 230) that this reader consults.
constexpr std::int64_t kFieldMultiline = 0x1000;
constexpr std::int64_t kFieldPassword = 0x2000;
constexpr std::int64_t kFieldRadio = 0x8000;
constexpr std::int64_t kFieldPushbutton = 0x10000;
constexpr std::int64_t kFieldCombo = 0x20000;
constexpr std::int64_t kFieldFileSelect = 0x100000;
constexpr std::int64_t kFieldComb = 0x1000000;

// Only string objects give text; a name, number or null gives nothing. The resolved object is
// dereferenced directly, so `resolve` has to return an object here, also for an absent entry.
std::optional<std::string> resolvedStringText(CosDocument& cos, const CosObjectPtr& value)
{
    const auto* text = cos.resolve(value)->as<CosString>();
    return text != nullptr ? std::optional(text->text()) : std::nullopt;
}

// A string's text, a name's value, or the first element of an array when that is a string.
std::optional<std::string> fieldValueText(CosDocument& cos, const CosObjectPtr& value)
{
    const CosObjectPtr resolved = cos.resolve(value);
    if (const auto* text = resolved->as<CosString>()) {
        return text->text();
    }
    if (const auto* name = resolved->as<CosName>()) {
        return name->value();
    }
    // Where several choices are selected, only the first is returned here; `valueTexts` is the one
    // that collects them all.
    if (const auto* array = resolved->as<CosArray>(); array != nullptr && !array->empty()) {
        return resolvedStringText(cos, array->at(0));
    }
    return std::nullopt;
}

} // namespace

// The form is kept as a plain pointer without ownership, so it must outlive the field. The
// dictionary is shared.
PdfFormField::PdfFormField(Key, PdfAcroForm& form, std::shared_ptr<CosDictionary> dictionary, std::string fullName)
    : form_(&form), dictionary_(std::move(dictionary)), fullName_(std::move(fullName))
{
}

PdfFormField::~PdfFormField() = default;

// The cache has to be dropped so that the next `widgets` call takes the new list. References
// returned by earlier calls do not survive this.
void PdfFormField::overrideWidgets(Widgets widgets)
{
    widgetOverride_ = std::move(widgets);
    widgets_.reset();
}

// An override wins over the dictionary's own kids. The returned reference points into the cache,
// which is filled once, so later edits to `Kids` are not picked up.
const PdfFormField::Widgets& PdfFormField::widgets() const
{
    if (!widgets_) {
        if (widgetOverride_) {
            widgets_ = *widgetOverride_;
        } else {
            CosDocument& cos = form_->document().cos();
            Widgets found;
            if (const auto kids = cosCast<CosArray>(cos.resolve(dictionary_->get("Kids")))) {
                for (const auto& element : *kids) {
                    auto kid = cosCast<CosDictionary>(cos.resolve(element));
                    // A kid with a string name of its own is a child field, not a widget of this
                    // one.
                    if (kid && !cos.resolve(kid->get("T"))->is<CosString>()) {
                        found.push_back(std::move(kid));
                    }
                }
            }
            // A field with a single widget may be merged with it in one dictionary, so without
            // widget kids the field stands for its own widget.
            if (found.empty()) {
                found.push_back(dictionary_);
            }
            widgets_ = std::move(found);
        }
    }
    return *widgets_;
}

std::int64_t PdfFormField::widgetPageIndex(std::int64_t index) const
{
    const Widgets& list = widgets();
    if (index < 0 || index >= static_cast<std::int64_t>(list.size())) {
        return -1;
    }
    return form_->pageIndexOf(*list[static_cast<std::size_t>(index)]);
}

// Returns the nearest value that is not null, already resolved, or a null pointer when no ancestor
// has one. An explicit null entry counts as absent and the climb goes on.
CosObjectPtr PdfFormField::inherited(std::string_view key) const
{
    CosDocument& cos = form_->document().cos();
    std::unordered_set<const CosDictionary*> visited;
    // The visited set stops the climb when a damaged file's parent links form a loop.
    for (auto node = dictionary_; node && visited.insert(node.get()).second; node = cosCast<CosDictionary>(cos.resolve(node->get("Parent")))) {
        if (node->containsKey(key)) {
            CosObjectPtr value = cos.resolve(node->get(key));
            if (!value->is<CosNull>()) {
                return value;
            }
        }
    }
    return nullptr;
}

// The nearest entry decides: if it is not a name there is no type, and ancestors further up are
// not asked.
std::optional<std::string> PdfFormField::fieldTypeName() const
{
    const CosObjectPtr type = inherited("FT");
    const auto* name = type ? type->as<CosName>() : nullptr;
    return name != nullptr ? std::optional(name->value()) : std::nullopt;
}

std::int64_t PdfFormField::flags() const
{
    const CosObjectPtr flags = inherited("Ff");
    const auto* integer = flags ? flags->as<CosInteger>() : nullptr;
    return integer != nullptr ? integer->value() : 0;
}

// The flags are read per type because a bit has meaning only together with it. For buttons the
// push button bit is tested first, so 0x18000, with both bits set, gives a push button and not a
// radio group.
PdfFieldType PdfFormField::type() const
{
    const auto name = fieldTypeName().value_or("");
    const std::int64_t bits = flags();
    if (name == "Tx") {
        return PdfFieldType::text;
    }
    if (name == "Ch") {
        return (bits & kFieldCombo) != 0 ? PdfFieldType::comboBox : PdfFieldType::listBox;
    }
    if (name == "Btn") {
        if ((bits & kFieldPushbutton) != 0) {
            return PdfFieldType::pushButton;
        }
        return (bits & kFieldRadio) != 0 ? PdfFieldType::radioGroup : PdfFieldType::checkBox;
    }
    return name == "Sig" ? PdfFieldType::signature : PdfFieldType::unknown;
}

std::optional<std::string> PdfFormField::value() const
{
    CosDocument& cos = form_->document().cos();
    if (widgetOverride_) {
        for (const auto& widget : *widgetOverride_) {
            // Empty text is passed over so that a filled widget later in the list can supply the
            // value. If none does, the inherited entry is used.
            if (auto text = fieldValueText(cos, widget->get("V")); text && !text->empty()) {
                return text;
            }
        }
    }
    const CosObjectPtr value = inherited("V");
    return value ? fieldValueText(cos, value) : std::nullopt;
}

// An array gives its string elements in order and drops the others; anything else gives one text
// or none.
std::vector<std::string> PdfFormField::valueTexts(const CosObjectPtr& value) const
{
    CosDocument& cos = form_->document().cos();
    std::vector<std::string> texts;
    if (const auto array = cosCast<CosArray>(cos.resolve(value))) {
        for (const auto& element : *array) {
            if (auto text = resolvedStringText(cos, element)) {
                texts.push_back(std::move(*text));
            }
        }
    } else if (auto text = fieldValueText(cos, value)) {
        texts.push_back(std::move(*text));
    }
    return texts;
}

std::vector<std::string> PdfFormField::values() const
{
    if (widgetOverride_) {
        for (const auto& widget : *widgetOverride_) {
            auto texts = valueTexts(widget->get("V"));
            // The first widget with at least one non-empty text supplies its entire list, blank
            // entries included. Lists of different widgets are not merged.
            if (std::any_of(texts.begin(), texts.end(), [](const std::string& text) { return !text.empty(); })) {
                return texts;
            }
        }
    }
    const CosObjectPtr value = inherited("V");
    return value ? valueTexts(value) : std::vector<std::string> {};
}

std::vector<PdfChoiceOption> PdfFormField::options() const
{
    CosDocument& cos = form_->document().cos();
    std::vector<PdfChoiceOption> options;
    const CosObjectPtr list = inherited("Opt");
    const auto* array = list ? list->as<CosArray>() : nullptr;
    if (array == nullptr) {
        return options;
    }
    for (const auto& element : *array) {
        const CosObjectPtr option = cos.resolve(element);
        // A plain string serves as both export value and display text. A pair needs two strings,
        // and an element of another shape is left out.
        if (const auto* text = option->as<CosString>()) {
            options.push_back({ text->text(), text->text() });
        } else if (const auto* pair = option->as<CosArray>(); pair != nullptr && pair->size() >= 2) {
            auto exportValue = resolvedStringText(cos, pair->at(0));
            auto displayText = resolvedStringText(cos, pair->at(1));
            if (exportValue && displayText) {
                options.push_back({ std::move(*exportValue), std::move(*displayText) });
            }
        }
    }
    return options;
}

// The stored indices are preferred when they agree with the value, because they can tell apart
// options with equal export values. With exports a, b, b, value b and index 2, the result is 2,
// while matching by text alone would give 1.
std::vector<std::int64_t> PdfFormField::selectedIndices() const
{
    CosDocument& cos = form_->document().cos();
    const auto choices = options();
    const auto chosen = values();
    const auto count = static_cast<std::int64_t>(choices.size());
    const CosObjectPtr indices = inherited("I");
    if (const auto* array = indices ? indices->as<CosArray>() : nullptr) {
        // The set removes duplicates and sorts, so the count can be compared with the chosen texts
        // and the result comes out ascending. Indices outside the options are dropped, which also
        // keeps the lookup below in range.
        std::set<std::int64_t> listed;
        for (const auto& element : *array) {
            const auto* index = cos.resolve(element)->as<CosInteger>();
            if (index != nullptr && index->value() >= 0 && index->value() < count) {
                listed.insert(index->value());
            }
        }
        const bool agrees = listed.size() == chosen.size() && std::all_of(chosen.begin(), chosen.end(), [&](const std::string& text) {
            return std::any_of(listed.begin(), listed.end(), [&](std::int64_t i) { return choices[static_cast<std::size_t>(i)].exportValue == text; });
        });
        if (agrees) {
            return { listed.begin(), listed.end() };
        }
    }
    // Each option can be claimed once, so choosing b twice among a, b, b gives 1 and 2 instead of
    // 1 twice. A text that matches no free option adds nothing.
    std::vector<bool> taken(choices.size(), false);
    std::vector<std::int64_t> derived;
    for (const auto& text : chosen) {
        for (std::size_t i = 0; i < choices.size(); ++i) {
            if (!taken[i] && choices[i].exportValue == text) {
                taken[i] = true;
                derived.push_back(static_cast<std::int64_t>(i));
                break;
            }
        }
    }
    // The derived indices follow the order of the chosen texts, so they are sorted to match the
    // ascending order of the other path.
    std::sort(derived.begin(), derived.end());
    return derived;
}

std::int64_t PdfFormField::topIndex() const
{
    const CosObjectPtr top = inherited("TI");
    const auto* integer = top ? top->as<CosInteger>() : nullptr;
    // A missing, negative or non-integer entry means the list starts at its first option.
    return integer != nullptr && integer->value() > 0 ? integer->value() : 0;
}

// The state names are the keys of each widget's normal appearance dictionary, except `Off`. They
// keep the order of first appearance, and a state shared by several widgets is listed once.
std::vector<std::string> PdfFormField::onStates() const
{
    CosDocument& cos = form_->document().cos();
    std::vector<std::string> states;
    for (const auto& widget : widgets()) {
        const auto appearances = cosCast<CosDictionary>(cos.resolve(widget->get("AP")));
        const auto normal = appearances ? cosCast<CosDictionary>(cos.resolve(appearances->get("N"))) : nullptr;
        if (!normal) {
            continue;
        }
        for (const auto& entry : *normal) {
            if (entry.key != "Off" && std::find(states.begin(), states.end(), entry.key) == states.end()) {
                states.push_back(entry.key);
            }
        }
    }
    return states;
}

// Only text fields have a limit. A real is truncated, so 12.7 gives 12 and 0.5 gives 0, and zero
// or a negative length means no limit.
std::optional<std::int64_t> PdfFormField::maxLength() const
{
    if (type() != PdfFieldType::text) {
        return std::nullopt;
    }
    const CosObjectPtr limit = inherited("MaxLen");
    std::int64_t length = 0;
    if (const auto* integer = limit ? limit->as<CosInteger>() : nullptr) {
        length = integer->value();
    } else if (const auto* real = limit ? limit->as<CosReal>() : nullptr) {
        // Beyond the integer range (or NaN) the truncation is undefined, so such a real is no length.
        constexpr double kLimit = 9.0e18;
        length = std::isfinite(real->value()) && std::fabs(real->value()) < kLimit ? static_cast<std::int64_t>(real->value()) : 0;
    }
    return length > 0 ? std::optional(length) : std::nullopt;
}

bool PdfFormField::isPassword() const { return (flags() & kFieldPassword) != 0; }

// Comb layout divides the field by its maximum length, so a length is required, which also
// restricts it to text fields. Any of the three conflicting flags switches it off.
bool PdfFormField::isComb() const
{
    const std::int64_t bits = flags();
    return (bits & kFieldComb) != 0 && (bits & (kFieldMultiline | kFieldPassword | kFieldFileSelect)) == 0 && maxLength().has_value();
}

std::optional<PdfFormTextVerticalAlignment> PdfFormField::textVerticalAlignment() const
{
    if (type() != PdfFieldType::text) {
        return std::nullopt;
    }
    // This entry is read from the field's own dictionary, so a value on a parent has no effect. A
    // missing text compares unequal to each word and ends as no alignment.
    const auto text = resolvedStringText(form_->document().cos(), dictionary_->get("OstrelPdfTextVerticalAlignment"));
    if (text == "top") {
        return PdfFormTextVerticalAlignment::top;
    }
    if (text == "center") {
        return PdfFormTextVerticalAlignment::center;
    }
    return text == "bottom" ? std::optional(PdfFormTextVerticalAlignment::bottom) : std::nullopt;
}

// The form's default applies when the chain has no entry or when the nearest one is not a string.
std::optional<std::string> PdfFormField::defaultAppearance() const
{
    const CosObjectPtr appearance = inherited("DA");
    if (const auto* text = appearance ? appearance->as<CosString>() : nullptr) {
        return text->text();
    }
    return form_->defaultAppearance();
}

} // namespace pdf
