/*
 * Writes operations back as content stream text, normally as operands with a space after each,
 * then the operator and a line feed. BI takes its own path, because its dictionary and raw data
 * belong between the words BI, ID and EI and not before the operator. Both paths append to the
 * buffer they are given, which lets serialize() join the operations by calling writeOperation() in
 * a loop.
 */
#include "pdf_cos/content_stream_serializer.h"

#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_serializer.h"

namespace pdf {
namespace {

void writeInlineImage(const ContentOperation& operation, Bytes& out)
{
    const auto& operands = operation.operands();
    // Checked before the first byte is appended, so a malformed operation leaves the output as it
    // was.
    if (operands.size() < 2 || !operands[0] || !operands[0]->is<CosDictionary>() || !operands[1] ||
        !operands[1]->is<CosString>()) {
        throw ArgumentError("operation", "BI operation must contain a dictionary and raw image data");
    }
    appendBytes(out, "BI");
    for (const auto& entry : operands[0]->to<CosDictionary>()) {
        // Inline-image keys are abbreviations such as /W or /BPC: written as they are.
        appendBytes(out, " /");
        appendBytes(out, entry.key);
        appendBytes(out, " ");
        // A missing value becomes null, because the reader expects a value after each key.
        CosSerializer(out).writeObject(entry.value ? *entry.value : *CosNull::instance());
    }
    appendBytes(out, " ID\n");
    const Bytes& data = operands[1]->to<CosString>().bytes();
    // The data goes out raw, without string delimiters or escapes. The line feed after it makes EI
    // a word of its own, which is how the cursor recognises the end.
    out.insert(out.end(), data.begin(), data.end());
    appendBytes(out, "\nEI\n");
}

} // namespace

Bytes ContentStreamSerializer::serialize(const std::vector<ContentOperation>& operations)
{
    Bytes out;
    for (const auto& operation : operations) {
        writeOperation(operation, out);
    }
    return out;
}

void ContentStreamSerializer::writeOperation(const ContentOperation& operation, Bytes& out)
{
    if (operation.operatorName() == "BI") {
        writeInlineImage(operation, out);
        return;
    }
    if (const auto& numbers = operation.numbers()) {
        // Same text as the operand objects would give, without building them.
        for (const auto& number : *numbers) {
            if (const auto* integer = std::get_if<std::int64_t>(&number)) {
                appendBytes(out, std::to_string(*integer));
            } else {
                appendBytes(out, CosSerializer::formatReal(std::get<double>(number)));
            }
            out.push_back(' ');
        }
    } else {
        CosSerializer serializer(out);
        for (const auto& operand : operation.operands()) {
            serializer.writeObject(operand ? *operand : *CosNull::instance());
            out.push_back(' ');
        }
    }
    appendBytes(out, operation.operatorName());
    out.push_back('\n');
}

} // namespace pdf
