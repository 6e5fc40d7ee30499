#pragma once

// Helpers shared by the object layer's tests: the one way they assert a failure, and the object
// offsets of a fixture with a classic cross-reference table.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fixture_files.h"
#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_lexer.h"

namespace pdf {
// Bytes as text, for comparing written output with expected strings.
inline std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }
}

namespace pdf::testing {

// The text a failure is asserted by: message() for the exceptions that carry one, else what().
template <class E> std::string failureText(const E& failure)
{
    if constexpr (requires { failure.message(); }) {
        return std::string(failure.message());
    } else {
        return failure.what();
    }
}

// Runs `action`; it must fail with E (or a subclass of it) whose text is exactly `message`.
// Returns the failure for further checks, or none after reporting what went wrong.
template <class E, class Action> std::optional<E> expectFailure(Action&& action, const std::string& message)
{
    try {
        action();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const E& failure) {
        EXPECT_EQ(failureText(failure), message);
        return failure;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "other exception: " << other.what() << "; expected: " << message;
    }
    return std::nullopt;
}

// A CosParseException with this message at this offset (none: without an offset).
template <class Action>
void expectParseFailure(Action&& action, const std::string& message, std::optional<std::size_t> offset)
{
    if (const auto failure = expectFailure<CosParseException>(action, message)) {
        EXPECT_EQ(failure->offset(), offset) << message;
    }
}

struct ParseFailureCase {
    std::string input;
    std::string message;
    std::optional<std::size_t> offset;
};

// Runs `read` on each case's input and checks its parse failure.
template <class Read> void expectParseFailures(const std::vector<ParseFailureCase>& cases, Read&& read)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        expectParseFailure([&] { read(std::string_view(c.input)); }, c.message, c.offset);
    }
}

// The in-use object offsets of the last classic xref table.
inline std::vector<std::size_t> classicObjectOffsets(ByteView file)
{
    const std::string_view text = stringView(file);
    const std::size_t startxref = text.rfind("startxref");
    CosLexer lexer(file, startxref + 9);
    lexer.setOffset(static_cast<std::size_t>(lexer.nextToken().integerValue()));
    if (!lexer.nextToken().isKeyword("xref")) {
        throw std::runtime_error("fixture has no classic xref table");
    }
    std::vector<std::size_t> offsets;
    for (CosToken first = lexer.nextToken(); first.type() == CosTokenType::integer; first = lexer.nextToken()) {
        const std::int64_t count = lexer.nextToken().integerValue();
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t offset = lexer.nextToken().integerValue();
            (void)lexer.nextToken();
            if (lexer.nextToken().isKeyword("n")) {
                offsets.push_back(static_cast<std::size_t>(offset));
            }
        }
    }
    return offsets;
}

} // namespace pdf::testing
