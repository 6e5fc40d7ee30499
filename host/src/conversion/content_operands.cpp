/*
 * Reads the operands of a content operation from the last to the first, with remaining_ counting
 * those not yet taken. Values come from numbers() when the operation has it, otherwise from the
 * operand objects.
 */
#include "conversion/content_operands.h"

#include <pdf_cos/cos_object.h>

#include <variant>

namespace host {

OperandStack::OperandStack(const pdf::ContentOperation& operation) : operation_(operation)
{
    const auto& numbers = operation.numbers();
    remaining_ = numbers ? numbers->size() : operation.operands().size();
}

std::optional<double> OperandStack::number()
{
    if (remaining_ == 0) {
        return std::nullopt;
    }
    const std::size_t at = remaining_ - 1;
    if (const auto& numbers = operation_.numbers()) {
        --remaining_;
        return std::visit([](auto value) { return static_cast<double>(value); }, (*numbers)[at]);
    }
    const pdf::CosObjectPtr& operand = operation_.operands()[at];
    if (const auto* integer = operand->as<pdf::CosInteger>()) {
        --remaining_;
        return static_cast<double>(integer->value());
    }
    if (const auto* real = operand->as<pdf::CosReal>()) {
        --remaining_;
        return real->value();
    }
    // An operand that is not a number stays on the stack, so the caller can still read it as
    // something else.
    return std::nullopt;
}

std::optional<std::string> OperandStack::name()
{
    const auto* operand = take<pdf::CosName>();
    return operand ? std::optional(operand->value()) : std::nullopt;
}

std::optional<pdf::PdfMatrix> matrixOperands(OperandStack& operands)
{
    double values[6];
    // Filled from the back because the last operand comes first: for 1 0 0 1 20 30, values[5] gets
    // 30 and values[4] gets 20.
    for (int i = 5; i >= 0; --i) {
        const auto value = operands.number();
        if (!value) {
            return std::nullopt;
        }
        values[i] = *value;
    }
    return pdf::PdfMatrix(values[0], values[1], values[2], values[3], values[4], values[5]);
}

} // namespace host
