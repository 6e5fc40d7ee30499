#pragma once

#include "pdf_cos/cos_object.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pdf {

// A numeric operand kept as a plain number: integers exactly, reals as doubles.
using ContentNumber = std::variant<std::int64_t, double>;

// One operator of a content stream with its operands. An operation read with numbers only keeps
// them as plain numbers and builds operand objects on first access (shared instances for -1 to
// 256, so nobody may change an integer operand).
class ContentOperation {
public:
    ContentOperation(std::string operatorName, std::vector<CosObjectPtr> operands)
        : operator_(std::move(operatorName)), operands_(std::move(operands))
    {
    }
    static ContentOperation fromNumbers(std::string operatorName, std::vector<ContentNumber> numbers);

    [[nodiscard]] const std::string& operatorName() const { return operator_; }
    [[nodiscard]] const std::vector<CosObjectPtr>& operands() const;
    // The operands as plain numbers when the operation was read with numbers only.
    [[nodiscard]] const std::optional<std::vector<ContentNumber>>& numbers() const { return numbers_; }
    // The operator alone, or the operands' text forms, a space and the operator.
    [[nodiscard]] std::string toString() const;

private:
    ContentOperation() = default;

    std::string operator_;
    mutable std::optional<std::vector<CosObjectPtr>> operands_;
    std::optional<std::vector<ContentNumber>> numbers_;
};

[[nodiscard]] CosObjectPtr contentNumberObject(const ContentNumber& number);

} // namespace pdf
