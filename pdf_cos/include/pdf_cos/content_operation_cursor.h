#pragma once

#include "pdf_cos/content_operation.h"
#include "pdf_cos/cos_lexer.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace pdf {

// Pulls operations out of decoded content bytes one at a time. Numeric operands (the vast
// majority) stay in flat arrays and one token buffer is reused. Other operands are checked as
// they are read but built only when the operation is taken (from their recorded position), so
// stepping through operators allocates nothing per token. Inline images are read at once.
// The bytes must outlive the cursor. After a CosParseException the cursor is not usable.
class ContentOperationCursor {
public:
    explicit ContentOperationCursor(ByteView bytes);

    // The next operator, or none at the end (and from then on). Operands left without an operator
    // at the end are dropped. The text stays valid while the bytes live.
    std::optional<std::string_view> nextOperator();
    // The operation of the operator just returned.
    [[nodiscard]] ContentOperation takeOperation();
    // Where the bytes of the operation just returned end: past its operator, or past the "EI" of
    // an inline image. The next operation's bytes, operands and white space included, start here,
    // so a writer can cut operations out of the original bytes without rewriting any number.
    [[nodiscard]] std::size_t position() const { return lexer_.offset(); }

private:
    void addNumber(ContentNumber value);
    void startObjects();
    [[nodiscard]] ContentNumber numberAt(std::size_t index) const;
    [[nodiscard]] std::vector<CosObjectPtr> buildObjectOperands() const;
    void readInlineImage();
    std::size_t findInlineImageEnd(const CosDictionary& dictionary, std::size_t start);
    std::size_t findJpegEnd(std::size_t start);

    CosLexer lexer_;
    CosTokenBuffer token_;
    // Each integer kept exactly beside the reals, so no lookup is needed for values beyond 2^53.
    std::vector<ContentNumber> numbers_;
    std::size_t numberCount_ = 0;
    // Where the first non-numeric operand starts; from there to the operator the operands are
    // read again as objects when the operation is taken.
    bool hasObjects_ = false;
    std::size_t objectsStart_ = 0;
    std::size_t operatorOffset_ = 0;
    std::optional<ContentOperation> pending_;
    std::string_view operator_;
    bool ended_ = false;
    // The last search for a JPEG end marker: any start from `jpegSearchFrom_` up to the marker
    // found (or to the end, when there was none) has the same answer. Without it, many JPEG inline
    // images lacking the marker would each scan the rest of the content.
    std::size_t jpegSearchFrom_ = std::string_view::npos;
    std::size_t jpegEnd_ = std::string_view::npos;
};

} // namespace pdf
