#pragma once

// The read model of one annotation (ISO 32000-1, 12.5): an immutable view over its dictionary.

#include <cstdint>
#include <memory>
#include <string>

#include "pdf_cos/cos_object.h"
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

    // Never fails on malformed entries; only a reference chain past the object layer's limit does.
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

protected:
    PdfAnnotation(PdfDocument& document, std::shared_ptr<CosDictionary> dictionary);

private:
    PdfDocument* document_;
    std::shared_ptr<CosDictionary> dictionary_;
    std::string subtype_;
    PdfRect rect_;
    std::int64_t flags_ = 0;
};

} // namespace pdf
