/*
 * Keeps the operands of an operation as plain numbers for as long as possible. fromNumbers() only
 * stores the values; the first call of operands() turns them into objects and caches the list, and
 * toString() goes through operands(), so printing fills the cache too.
 */
#include "pdf_cos/content_operation.h"

namespace pdf {

CosObjectPtr contentNumberObject(const ContentNumber& number)
{
    if (const auto* integer = std::get_if<std::int64_t>(&number)) {
        return CosInteger::small(*integer);
    }
    return std::make_shared<CosReal>(std::get<double>(number));
}

ContentOperation ContentOperation::fromNumbers(std::string operatorName, std::vector<ContentNumber> numbers)
{
    ContentOperation operation;
    operation.operator_ = std::move(operatorName);
    operation.numbers_ = std::move(numbers);
    return operation;
}

const std::vector<CosObjectPtr>& ContentOperation::operands() const
{
    // Without stored numbers the cached list is empty, so the dereference below holds in both
    // cases.
    if (!operands_) {
        std::vector<CosObjectPtr> built;
        if (numbers_) {
            built.reserve(numbers_->size());
            for (const auto& number : *numbers_) {
                built.push_back(contentNumberObject(number));
            }
        }
        operands_ = std::move(built);
    }
    return *operands_;
}

std::string ContentOperation::toString() const
{
    std::string text;
    for (const auto& operand : operands()) {
        text += (operand ? operand->toString() : std::string("null")) + " ";
    }
    return text + operator_;
}

} // namespace pdf
