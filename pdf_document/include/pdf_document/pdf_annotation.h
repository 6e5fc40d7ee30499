#pragma once

// The read model of annotations (ISO 32000-1, 12.5): immutable views over their dictionaries. A
// Link carries its action, a Widget (the visible part of a form field) its field name, type and
// action; every other subtype is a plain PdfAnnotation.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pdf_cos/cos_object.h"
#include "pdf_document/pdf_action.h"
#include "pdf_document/pdf_rect.h"

namespace pdf {

class PdfDocument;

class PdfAnnotation {
public:
    // Annotation flags (/F) the system acts on.
    static constexpr std::int64_t kHidden = 2;
    static constexpr std::int64_t kNoView = 32;
    static constexpr std::int64_t kReadOnly = 64;
    static constexpr std::int64_t kLocked = 128;
    static constexpr std::int64_t kLockedContents = 512;

    // A PdfLinkAnnotation, a PdfWidgetAnnotation or a plain annotation by /Subtype. Never fails on
    // malformed entries; only a reference chain past the object layer's limit does.
    static std::shared_ptr<const PdfAnnotation> fromDict(PdfDocument& document, std::shared_ptr<CosDictionary> dictionary);

    virtual ~PdfAnnotation() = default;
    PdfAnnotation(const PdfAnnotation&) = delete;
    PdfAnnotation& operator=(const PdfAnnotation&) = delete;

    [[nodiscard]] PdfDocument& document() const { return *document_; }
    // The instance held by the document's object cache: editors change it in place.
    [[nodiscard]] const std::shared_ptr<CosDictionary>& dictionary() const { return dictionary_; }
    // /Subtype when it resolves to a name, else empty.
    [[nodiscard]] const std::string& subtype() const { return subtype_; }
    // /Rect normalised; 0 0 0 0 when missing or malformed.
    [[nodiscard]] const PdfRect& rect() const { return rect_; }
    // /F when it resolves to an integer, else 0.
    [[nodiscard]] std::int64_t flags() const { return flags_; }

    // /AP /N when it is a stream; of a dictionary of states, the entry named by /AS, or the only
    // entry when there is no /AS; none otherwise.
    [[nodiscard]] std::shared_ptr<CosStream> normalAppearance() const;
    // /StateModel when it resolves to a string.
    [[nodiscard]] std::optional<std::string> stateModel() const;
    // /RT when it resolves to a name.
    [[nodiscard]] std::optional<std::string> replyType() const;

protected:
    PdfAnnotation(PdfDocument& document, std::shared_ptr<CosDictionary> dictionary);

private:
    PdfDocument* document_;
    std::shared_ptr<CosDictionary> dictionary_;
    std::string subtype_;
    PdfRect rect_;
    std::int64_t flags_ = 0;
};

class PdfLinkAnnotation final : public PdfAnnotation {
public:
    PdfLinkAnnotation(PdfDocument& document, std::shared_ptr<CosDictionary> dictionary);
    // /A when the link has one (even when it does not parse), else /Dest as a go-to action.
    [[nodiscard]] const std::shared_ptr<const PdfAction>& action() const { return action_; }

private:
    std::shared_ptr<const PdfAction> action_;
};

class PdfWidgetAnnotation final : public PdfAnnotation {
public:
    PdfWidgetAnnotation(PdfDocument& document, std::shared_ptr<CosDictionary> dictionary);
    // The /T texts of the widget and its /Parent chain, outermost first, joined with ".".
    [[nodiscard]] const std::optional<std::string>& fieldName() const { return fieldName_; }
    // The first /FT met walking up from the widget.
    [[nodiscard]] const std::optional<std::string>& fieldType() const { return fieldType_; }
    [[nodiscard]] const std::shared_ptr<const PdfAction>& action() const { return action_; }

private:
    std::optional<std::string> fieldName_;
    std::optional<std::string> fieldType_;
    std::shared_ptr<const PdfAction> action_;
};

} // namespace pdf
