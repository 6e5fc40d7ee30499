#pragma once

// The interactive form of a document as read at one moment (ISO 32000-1, 12.7): its terminal
// fields with their widgets and the typed values that drawing appearances needs. Nothing here
// changes the document. Widgets that sit on pages but that no field tree reaches are matched to
// fields by their qualified names.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf_cos/cos_object.h"
#include "pdf_document/pdf_field_scripts.h"

namespace pdf {

class PdfAcroForm;
class PdfDocument;

enum class PdfFieldType { text, checkBox, radioGroup, pushButton, comboBox, listBox, signature, unknown };

// `legacy` is never read from a file; the appearance writer treats it like no value.
enum class PdfFormTextVerticalAlignment { top, center, bottom, legacy };

struct PdfChoiceOption {
    std::string exportValue;
    std::string displayText;

    bool operator==(const PdfChoiceOption&) const = default;
};

// One terminal field. Made only by its form and valid while the form lives. Every getter except
// `widgets` and `scripts` reads the dictionaries anew, so it sees changes made to them in place.
class PdfFormField {
    struct Key { };
    friend class PdfAcroForm;

public:
    using Widgets = std::vector<std::shared_ptr<CosDictionary>>;

    PdfFormField(Key, PdfAcroForm& form, std::shared_ptr<CosDictionary> dictionary, std::string fullName);
    ~PdfFormField();
    PdfFormField(const PdfFormField&) = delete;
    PdfFormField& operator=(const PdfFormField&) = delete;

    [[nodiscard]] PdfAcroForm& form() const { return *form_; }
    // The terminal field's dictionary; for a field made from orphan widgets, the first of them.
    [[nodiscard]] const std::shared_ptr<CosDictionary>& dictionary() const { return dictionary_; }
    // The parts of the qualified name joined with "."; possibly empty.
    [[nodiscard]] const std::string& fullName() const { return fullName_; }

    // The widget annotations: kids without /T, else the field dictionary itself (field and widget
    // merged). Read once.
    [[nodiscard]] const Widgets& widgets() const;
    // The page of the widget at `index`; -1 outside the list or when it is on no page.
    [[nodiscard]] std::int64_t widgetPageIndex(std::int64_t index) const;

    // The resolved value of an inheritable entry from the field or its nearest ancestor; null
    // where no dictionary on the /Parent chain supplies it.
    [[nodiscard]] CosObjectPtr inherited(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> fieldTypeName() const;
    [[nodiscard]] std::int64_t flags() const;
    [[nodiscard]] PdfFieldType type() const;

    [[nodiscard]] std::optional<std::string> value() const;
    [[nodiscard]] std::vector<std::string> values() const;
    [[nodiscard]] std::vector<PdfChoiceOption> options() const;
    // Sorted ascending; from /I when it agrees with the values, else derived from the values.
    [[nodiscard]] std::vector<std::int64_t> selectedIndices() const;
    [[nodiscard]] std::int64_t topIndex() const;
    // The appearance states of the widgets other than Off, each once.
    [[nodiscard]] std::vector<std::string> onStates() const;
    [[nodiscard]] std::optional<std::int64_t> maxLength() const;
    [[nodiscard]] bool isComb() const;
    [[nodiscard]] bool isPassword() const;
    [[nodiscard]] std::optional<PdfFormTextVerticalAlignment> textVerticalAlignment() const;
    // The field's own or inherited /DA, else the form's.
    [[nodiscard]] std::optional<std::string> defaultAppearance() const;

    // The recognised scripts of the field's additional actions, read on the first call and kept.
    [[nodiscard]] const PdfFieldScripts& scripts() const;
    // The value as the field's format script shows it.
    [[nodiscard]] PdfFieldDisplay displayFor(const std::string& value) const;

private:
    void overrideWidgets(Widgets widgets);
    [[nodiscard]] std::vector<std::string> valueTexts(const CosObjectPtr& value) const;

    PdfAcroForm* form_;
    std::shared_ptr<CosDictionary> dictionary_;
    std::string fullName_;
    std::optional<Widgets> widgetOverride_;
    mutable std::optional<Widgets> widgets_;
    mutable std::shared_ptr<const PdfFieldScripts> scripts_;
};

class PdfAcroForm {
    struct Key { };

public:
    using Fields = std::vector<std::shared_ptr<PdfFormField>>;

    // A new form with empty caches when the catalogue's /AcroForm resolves to a dictionary, else
    // null. The form is valid while the document lives.
    [[nodiscard]] static std::shared_ptr<PdfAcroForm> of(PdfDocument& document);

    PdfAcroForm(Key, PdfDocument& document, std::shared_ptr<CosDictionary> dictionary);
    PdfAcroForm(const PdfAcroForm&) = delete;
    PdfAcroForm& operator=(const PdfAcroForm&) = delete;

    [[nodiscard]] PdfDocument& document() const { return *document_; }
    [[nodiscard]] const std::shared_ptr<CosDictionary>& dictionary() const { return dictionary_; }

    // A field's own part of its name (/T as stored) and its qualified name beyond these are no
    // name a form gives: such a field is damaged.
    static constexpr std::size_t kMaxPartialNameBytes = 4096;
    static constexpr std::size_t kMaxFullNameBytes = 16384;

    // The terminal fields in tree order, then the fields made from orphan widgets. Read once; each
    // dictionary is walked once, and the walk counts against the document's work budget
    // (CosWorkLimitException beyond it).
    [[nodiscard]] const Fields& fields();
    // What fields() left out as damaged: the field dictionaries, and orphan widgets, whose names go
    // beyond the caps (their whole subtree with them).
    [[nodiscard]] const std::vector<std::shared_ptr<CosDictionary>>& damagedFields()
    {
        (void)fields();
        return damagedFields_;
    }
    // An /XFA stream or non-empty array.
    [[nodiscard]] bool hasXfa() const;
    [[nodiscard]] std::shared_ptr<CosDictionary> defaultResources() const;
    [[nodiscard]] std::optional<std::string> defaultAppearance() const;

    // The page a widget is on: its /P when that is a page of the document, else the first page
    // whose own /Annots lists it (read once for all widgets), else -1.
    [[nodiscard]] std::int64_t pageIndexOf(const CosDictionary& widget);

private:
    using PageDictionaries = std::vector<std::shared_ptr<CosDictionary>>;

    [[nodiscard]] const PageDictionaries& pageDictionaries();
    [[nodiscard]] std::int64_t pageIndexOfAnnotation(const CosDictionary& annotation);
    void appendTreeFields(Fields& fields);
    void reconcileOrphanWidgets(Fields& fields);

    PdfDocument* document_;
    std::shared_ptr<CosDictionary> dictionary_;
    std::optional<Fields> fields_;
    std::vector<std::shared_ptr<CosDictionary>> damagedFields_;
    std::optional<PageDictionaries> pageDictionaries_;
    std::optional<std::unordered_map<const CosDictionary*, std::int64_t>> widgetPages_;
};

} // namespace pdf
