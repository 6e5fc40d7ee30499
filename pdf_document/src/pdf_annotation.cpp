/*
 * Reads annotation dictionaries into typed, read-only objects. fromDict picks the class by
 * /Subtype; the base constructor then reads what all annotations share, and the link and widget
 * constructors add their action or form field data. Those fields are filled once at construction,
 * while normalAppearance, stateModel and replyType look into the dictionary on each call. An
 * annotation keeps a plain pointer to its document, so the document has to outlive it.
 */
#include "pdf_document/pdf_annotation.h"

#include <deque>
#include <unordered_set>

#include "pdf_document/pdf_acro_form.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_geometry.h"

namespace pdf {
namespace {

// An annotation of a subtype without a model of its own.
class PlainAnnotation final : public PdfAnnotation {
public:
    PlainAnnotation(PdfDocument& document, std::shared_ptr<CosDictionary> dictionary)
        : PdfAnnotation(document, std::move(dictionary))
    {
    }
};

} // namespace

PdfAnnotation::PdfAnnotation(PdfDocument& document, std::shared_ptr<CosDictionary> dictionary)
    : document_(&document), dictionary_(std::move(dictionary))
{
    CosDocument& cos = document.cos();
    if (const auto* name = cos.resolve(dictionary_->get("Subtype"))->as<CosName>()) {
        subtype_ = name->value();
    }
    // A missing or unreadable /Rect gives a default rectangle instead of an error, so a damaged
    // annotation can still be listed.
    rect_ = pdfRectFrom(cos, dictionary_->get("Rect")).value_or(PdfRect {});
    if (const auto* flags = cos.resolve(dictionary_->get("F"))->as<CosInteger>()) {
        flags_ = flags->value();
    }
}

std::shared_ptr<const PdfAnnotation> PdfAnnotation::fromDict(PdfDocument& document, std::shared_ptr<CosDictionary> dictionary)
{
    const auto* subtype = document.cos().resolve(dictionary->get("Subtype"))->as<CosName>();
    if (subtype != nullptr && subtype->value() == "Link") {
        return std::make_shared<const PdfLinkAnnotation>(document, std::move(dictionary));
    }
    if (subtype != nullptr && subtype->value() == "Widget") {
        return std::make_shared<const PdfWidgetAnnotation>(document, std::move(dictionary));
    }
    return std::make_shared<const PlainAnnotation>(document, std::move(dictionary));
}

// Finds the stream to draw for the normal state. /N is either the stream itself or a dictionary of
// streams keyed by state name, and null means there is nothing definite to draw.
std::shared_ptr<CosStream> PdfAnnotation::normalAppearance() const
{
    CosDocument& cos = document_->cos();
    const auto appearance = cosCast<CosDictionary>(cos.resolve(dictionary_->get("AP")));
    if (!appearance) {
        return nullptr;
    }
    const CosObjectPtr normal = cos.resolve(appearance->get("N"));
    if (auto stream = cosCast<CosStream>(normal)) {
        return stream;
    }
    const auto* states = normal->as<CosDictionary>();
    if (states == nullptr) {
        return nullptr;
    }
    // With /AS set to Yes, the entry Yes is taken. If that entry is absent or no stream the result
    // is null, with no fallback to another state.
    if (const auto* state = cos.resolve(dictionary_->get("AS"))->as<CosName>()) {
        return cosCast<CosStream>(cos.resolve(states->get(state->value())));
    }
    // Without /AS a single state leaves no doubt about the choice; with two or more there is no
    // basis for picking one.
    return states->size() == 1 ? cosCast<CosStream>(cos.resolve(states->entries().front().value)) : nullptr;
}

std::optional<std::string> PdfAnnotation::stateModel() const
{
    if (const auto* model = document_->cos().resolve(dictionary_->get("StateModel"))->as<CosString>()) {
        return model->text();
    }
    return std::nullopt;
}

std::optional<std::string> PdfAnnotation::replyType() const
{
    if (const auto* type = document_->cos().resolve(dictionary_->get("RT"))->as<CosName>()) {
        return type->value();
    }
    return std::nullopt;
}

// The parameter is moved into the base class, so the body has to read through this->dictionary();
// the parameter itself is empty by then.
PdfLinkAnnotation::PdfLinkAnnotation(PdfDocument& document, std::shared_ptr<CosDictionary> dictionary)
    : PdfAnnotation(document, std::move(dictionary))
{
    // A link that states an action keeps it, even one that does not parse: /Dest is only the
    // older way of saying where to go.
    const CosObjectPtr stated = document.cos().resolve(this->dictionary()->get("A"));
    if (!stated->is<CosNull>()) {
        action_ = PdfAction::parse(document, stated);
    } else if (auto destination = PdfDestination::parse(document, this->dictionary()->get("Dest"))) {
        action_ = std::make_shared<const PdfGoToAction>(std::move(*destination));
    }
}

// Walks from the widget up its /Parent chain to build the full field name and find the field type.
// Names are pushed to the front, so a widget named city below a parent named address becomes
// address.city. Levels without /T add nothing.
PdfWidgetAnnotation::PdfWidgetAnnotation(PdfDocument& document, std::shared_ptr<CosDictionary> dictionary)
    : PdfAnnotation(document, std::move(dictionary))
{
    CosDocument& cos = document.cos();
    std::deque<std::string> names;
    // A name beyond the form's caps is no field name (the form lists such a field as damaged); past
    // them only the field type is still looked for. Every step counts against the work budget, so
    // widgets by the thousand below one long chain cannot walk it for free.
    std::size_t nameBytes = 0;
    bool nameTooLong = false;
    std::unordered_set<const CosDictionary*> visited;
    // The visited set ends the walk on a /Parent cycle. The last condition stops it early once the
    // name is given up and the type is known.
    for (auto node = this->dictionary(); node && visited.insert(node.get()).second && !(nameTooLong && fieldType_);
         node = cosCast<CosDictionary>(cos.resolve(node->get("Parent")))) {
        cos.chargeWork(CosDocument::kParseWork);
        const auto* name = nameTooLong ? nullptr : cos.resolve(node->get("T"))->as<CosString>();
        if (name != nullptr) {
            // The extra one counts a joining dot per part, one more than the joined name has,
            // which is why the cap below is also raised by one. For address and city the sum is 8
            // + 5 = 13, while address.city has 12 bytes.
            nameBytes += name->bytes().size() + 1;
            nameTooLong = name->bytes().size() > PdfAcroForm::kMaxPartialNameBytes || nameBytes > PdfAcroForm::kMaxFullNameBytes + 1;
            if (nameTooLong) {
                // Dropping the collected parts leaves fieldName_ unset instead of holding a
                // truncated name. The flag stays set, so no ancestor's /T is read afterwards.
                names.clear();
            } else {
                names.push_front(name->text());
            }
        }
        // The closest node wins: a type set on the widget itself overrides one inherited from a
        // parent.
        if (!fieldType_) {
            if (const auto* type = cos.resolve(node->get("FT"))->as<CosName>()) {
                fieldType_ = type->value();
            }
        }
    }
    if (!names.empty()) {
        std::string joined = names.front();
        for (std::size_t i = 1; i < names.size(); ++i) {
            joined += "." + names[i];
        }
        fieldName_ = std::move(joined);
    }
    action_ = PdfAction::parse(document, this->dictionary()->get("A"));
}

} // namespace pdf
