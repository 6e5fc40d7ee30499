#pragma once

#include <pdf_cos/content_operation.h>
#include <pdf_cos/content_operation_cursor.h>
#include <pdf_cos/pdf_matrix.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// The operands of one content operation, taken from the last one backwards as a scanner's operand
// stack gives them; a take of the wrong kind fails and takes nothing.
class OperandStack {
public:
    explicit OperandStack(const pdf::ContentOperation& operation);

    // A number operand (integer or real).
    std::optional<double> number();
    // The value of a name operand.
    std::optional<std::string> name();

    template <class T> const T* take()
    {
        if (remaining_ == 0 || operation_.numbers()) {
            return nullptr;
        }
        const T* operand = operation_.operands()[remaining_ - 1]->template as<T>();
        if (operand) {
            --remaining_;
        }
        return operand;
    }

private:
    const pdf::ContentOperation& operation_;
    std::size_t remaining_ = 0;
};

// Six numbers a b c d e f, taken f first.
[[nodiscard]] std::optional<pdf::PdfMatrix> matrixOperands(OperandStack& operands);

// Each operation of decoded content whose operator `follows` names, in order, handed to `apply`;
// the others are stepped over without building their operands. Content that does not parse throws
// the engine's CosParseException.
template <class Follows, class Apply> void scanContent(const pdf::Bytes& content, Follows follows, Apply apply)
{
    pdf::ContentOperationCursor cursor(pdf::ByteView(content.data(), content.size()));
    while (const auto name = cursor.nextOperator()) {
        if (follows(*name)) {
            const pdf::ContentOperation operation = cursor.takeOperation();
            apply(operation);
        }
    }
}

} // namespace host
