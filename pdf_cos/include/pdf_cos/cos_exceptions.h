#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace pdf {

// Base of every failure the object layer raises itself, so that callers can tell the engine's
// failures from everything else with one catch.
class CosException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Malformed PDF syntax. The offset is a position in the buffer being parsed (the whole file, the
// decoded data of an object stream, or a content stream) when one applies.
class CosParseException : public CosException {
public:
    explicit CosParseException(std::string message, std::optional<std::size_t> offset = std::nullopt);
    [[nodiscard]] const std::string& message() const { return message_; }
    [[nodiscard]] std::optional<std::size_t> offset() const { return offset_; }

private:
    std::string message_;
    std::optional<std::size_t> offset_;
};

// An encrypted file that opens with neither the empty user nor the empty owner password. The
// application recognises a locked document by the word "password" in the text.
class CosPasswordException : public CosException {
public:
    CosPasswordException();
};

// A document that needs more work than its budget allows (CosDocumentOptions::workBudget): a hostile
// file that would otherwise keep a lookup busy for minutes. Not damage to recover from: it reaches
// the caller of the open or lookup, and every later lookup that needs work fails the same way.
class CosWorkLimitException : public CosException {
public:
    CosWorkLimitException();
};

class UnsupportedEncryptionException : public CosException {
public:
    explicit UnsupportedEncryptionException(std::string message);
    [[nodiscard]] const std::string& message() const { return message_; }

private:
    std::string message_;
};

class UnsupportedFilterException : public CosException {
public:
    explicit UnsupportedFilterException(std::string filter);
    [[nodiscard]] const std::string& filter() const { return filter_; }

private:
    std::string filter_;
};

// Base of the engine's own usage errors (argument, range and state), with short English messages.
class PdfError : public CosException {
public:
    PdfError(const std::string& text, std::string message) : CosException(text), message_(std::move(message)) {}
    [[nodiscard]] const std::string& message() const { return message_; }

private:
    std::string message_;
};

// An argument that fails its checks: which argument (may be empty), why, and the offending value
// as text when showing it is harmless. Text form: "Invalid argument (name): message: value".
class ArgumentError : public PdfError {
public:
    ArgumentError(std::string name, std::string message, std::optional<std::string> value = std::nullopt);
    // Without an argument name.
    explicit ArgumentError(std::string message) : ArgumentError({}, std::move(message)) {}
    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] const std::optional<std::string>& value() const { return value_; }

private:
    std::string name_;
    std::optional<std::string> value_;
};

// A numeric argument or index outside its valid range; `start`/`end` hold the inclusive bounds
// when they are known.
class RangeError : public ArgumentError {
public:
    RangeError(std::string name, std::string message, std::optional<std::int64_t> invalidValue = std::nullopt,
        std::optional<std::int64_t> start = std::nullopt, std::optional<std::int64_t> end = std::nullopt);
    // "Invalid value: Not in inclusive range start..end: value".
    static RangeError range(std::int64_t value, std::int64_t start, std::int64_t end, std::string name = {});
    // An index into a sequence of `length` elements.
    static RangeError index(std::int64_t index, std::int64_t length, std::string name = "index");
    [[nodiscard]] std::optional<std::int64_t> invalidValue() const { return invalidValue_; }
    [[nodiscard]] std::optional<std::int64_t> start() const { return start_; }
    [[nodiscard]] std::optional<std::int64_t> end() const { return end_; }

private:
    std::optional<std::int64_t> invalidValue_;
    std::optional<std::int64_t> start_;
    std::optional<std::int64_t> end_;
};

// An operation called in a state that does not allow it. Text form: "Bad state: message".
class StateError : public PdfError {
public:
    explicit StateError(std::string message);
};

} // namespace pdf
