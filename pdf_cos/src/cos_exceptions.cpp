/*
 * Composes the texts of the PDF exceptions and keeps their parts, such as offset, name or value,
 * beside the text. Bases are initialised before members, so each text is made from the arguments
 * before they are moved into the fields.
 */
#include "pdf_cos/cos_exceptions.h"

namespace pdf {
namespace {

std::string parseText(const std::string& message, std::optional<std::size_t> offset)
{
    if (offset) {
        return "CosParseException at byte " + std::to_string(*offset) + ": " + message;
    }
    return "CosParseException: " + message;
}

// Empty parts are left out. Name "index", message "Not allowed" and value "7" give "Invalid
// argument (index): Not allowed: 7".
std::string argumentText(const std::string& name, const std::string& message, const std::optional<std::string>& value)
{
    std::string text = "Invalid argument";
    if (!name.empty()) {
        text += " (" + name + ")";
    }
    text += ": " + message;
    if (value) {
        text += ": " + *value;
    }
    return text;
}

} // namespace

CosParseException::CosParseException(std::string message, std::optional<std::size_t> offset)
    : CosException(parseText(message, offset)), message_(std::move(message)), offset_(offset)
{
}

CosWorkLimitException::CosWorkLimitException()
    : CosException("CosWorkLimitException: the document needs more work than its budget allows")
{
}

CosPasswordException::CosPasswordException()
    : CosException("CosPasswordException: password required or incorrect")
{
}

UnsupportedEncryptionException::UnsupportedEncryptionException(std::string message)
    : CosException("UnsupportedEncryptionException: " + message), message_(std::move(message))
{
}

UnsupportedFilterException::UnsupportedFilterException(std::string filter)
    : CosException("UnsupportedFilterException: " + filter), filter_(std::move(filter))
{
}

ArgumentError::ArgumentError(std::string name, std::string message, std::optional<std::string> value)
    : PdfError(argumentText(name, message, value), message), name_(std::move(name)), value_(std::move(value))
{
}

// The base keeps the value as text for the message, while this class keeps the number and its
// bounds; a missing value adds nothing to the text.
RangeError::RangeError(std::string name, std::string message, std::optional<std::int64_t> invalidValue,
    std::optional<std::int64_t> start, std::optional<std::int64_t> end)
    : ArgumentError(std::move(name), std::move(message),
          invalidValue ? std::optional<std::string>(std::to_string(*invalidValue)) : std::nullopt),
      invalidValue_(invalidValue), start_(start), end_(end)
{
}

// Returns the error without throwing it, so the caller writes the throw. Both bounds are
// inclusive.
RangeError RangeError::range(std::int64_t value, std::int64_t start, std::int64_t end, std::string name)
{
    return RangeError(std::move(name),
        "Invalid value: Not in inclusive range " + std::to_string(start) + ".." + std::to_string(end), value, start, end);
}

// A length of 5 gives the range 0..4. An empty sequence has no valid index, and its own message
// avoids a range of "0..-1".
RangeError RangeError::index(std::int64_t index, std::int64_t length, std::string name)
{
    if (length <= 0) {
        return RangeError(std::move(name), "Invalid value: Valid value range is empty", index, 0, length - 1);
    }
    return range(index, 0, length - 1, std::move(name));
}

StateError::StateError(std::string message) : PdfError("Bad state: " + message, message) {}

} // namespace pdf
