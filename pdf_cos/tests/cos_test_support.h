#pragma once

// Helpers shared by the engine's object-layer tests: fixtures and the object offsets of a file
// with a classic cross-reference table (the fixtures are written that way).
#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_lexer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pdf::test_support {

inline Bytes readFixture(const std::string& name)
{
    const std::string path = std::string(VELMORA_SOURCE_DIR) + "/testdata/engine/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("missing fixture " + path);
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

// Runs `action` and checks that it fails with exactly this parse message and offset.
template <class Action>
void expectParseFailure(Action&& action, const std::string& message, std::optional<std::size_t> offset)
{
    try {
        action();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const CosParseException& e) {
        EXPECT_EQ(e.message(), message);
        EXPECT_EQ(e.offset(), offset);
    }
}

struct ParseFailureCase {
    std::string input;
    std::string message;
    std::size_t offset;
};

// Runs `read` on each case's input and checks its parse failure.
template <class Read> void expectParseFailures(const std::vector<ParseFailureCase>& cases, Read&& read)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        expectParseFailure([&] { read(std::string_view(c.input)); }, c.message, c.offset);
    }
}

} // namespace pdf::test_support
