#pragma once

// A snapshot of what one page draws: its content operations in stream order and the elements they
// produce (text runs, painted paths, images, form uses, shadings), each with its operation range,
// its bounds in default user space and, for text, the decoded text. The interpretation is shallow:
// the page's own content with its own resources; forms are not entered; rotation is not applied.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf_cos/content_operation.h"
#include "pdf_cos/cos_bytes.h"
#include "pdf_document/pdf_rect.h"

namespace pdf {

class PdfDocument;

enum class PdfElementKind { text, path, image, inlineImage, form, shading };

// "PdfElementKind." and the value's name.
[[nodiscard]] std::string toString(PdfElementKind kind);

struct PdfTextPlacement {
    // The size operand of the Tf in force, as written.
    double fontSize = 0;
};

struct PdfContentElement {
    std::size_t index = 0;
    PdfElementKind kind = PdfElementKind::path;
    // The operations firstOperation up to, not including, nextOperation produce the element.
    std::size_t firstOperation = 0;
    std::size_t nextOperation = 0;
    // Text elements only: the decoded text of everything the operation shows (possibly empty).
    std::optional<std::string> text;
    // The font resource of a text element; the XObject name of an image or form element.
    std::optional<std::string> resourceName;
    std::optional<PdfRect> bounds;
    std::optional<PdfTextPlacement> placement;

    // "PdfContentElement#3(PdfElementKind.text "Hello" /F1 PdfRect(...))".
    [[nodiscard]] std::string toString() const;
};

class PdfPageElements {
public:
    // Reads page `pageIndex` (a RangeError out of range). Font decoding failures propagate as the
    // font readers give them; malformed operators never fail.
    [[nodiscard]] static PdfPageElements of(PdfDocument& document, std::int64_t pageIndex);

    PdfPageElements(PdfPageElements&&) = default;
    PdfPageElements& operator=(PdfPageElements&&) = default;
    // A copy would be another snapshot: elements are recognised by identity.
    PdfPageElements(const PdfPageElements&) = delete;
    PdfPageElements& operator=(const PdfPageElements&) = delete;

    [[nodiscard]] std::int64_t pageIndex() const { return pageIndex_; }
    // Mutable: text replacement puts its rewritten operations here before `serialize`.
    [[nodiscard]] std::vector<ContentOperation>& operations() { return operations_; }
    [[nodiscard]] const std::vector<ContentOperation>& operations() const { return operations_; }
    [[nodiscard]] const std::vector<PdfContentElement>& elements() const { return elements_; }

    // The current operations as content bytes, in order, nothing added or dropped.
    [[nodiscard]] Bytes serialize() const;

private:
    PdfPageElements(std::int64_t pageIndex, std::vector<ContentOperation> operations, std::vector<PdfContentElement> elements)
        : pageIndex_(pageIndex), operations_(std::move(operations)), elements_(std::move(elements))
    {
    }

    std::int64_t pageIndex_;
    std::vector<ContentOperation> operations_;
    std::vector<PdfContentElement> elements_;
};

} // namespace pdf
