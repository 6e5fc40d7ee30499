// Guards the lexer against misreading numbers, names, strings and keywords of hostile PDF syntax.
#include "cos_test_support.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_lexer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace pdf;

namespace {

// Feeds short byte strings to CosLexer and compares the type, value, offset or error text of the
// tokens with the expectation written beside each input. Single-token checks go through lexOne,
// which reads one token and drops its lexer, so a token returned by value has to stay usable after
// the lexer is gone. Checks on sequences, offsets or a reused CosTokenBuffer keep one lexer alive
// and call nextToken repeatedly, since each call continues where the last one stopped.
CosToken lexOne(std::string_view input)
{
    CosLexer lexer(byteView(input));
    return lexer.nextToken();
}

std::string bytesOf(const CosToken& token)
{
    return std::string(stringView(token.bytesValue()));
}

// The expected value is a double even for integers, so one table serves both kinds. negativeZero
// is separate because -0.0 == 0.0, which means the value alone cannot say which zero is expected.
struct NumberCase {
    std::string input;
    CosTokenType type;
    double value;
    bool negativeZero = false;
};

} // namespace

TEST(CosLexer, NumbersAsTheSyntaxDefinesThem)
{
    // A decimal point makes the token real, even with no digits at all. "-0" is therefore the
    // integer 0 and has no sign to keep, while "-0.0" and "-." are reals that keep theirs.
    const std::vector<NumberCase> cases = {
        {"123", CosTokenType::integer, 123},
        {"-0", CosTokenType::integer, 0},
        {"+7", CosTokenType::integer, 7},
        {"-.5", CosTokenType::real, -0.5},
        {"+.5", CosTokenType::real, 0.5},
        {".", CosTokenType::real, 0.0},
        {"-.", CosTokenType::real, 0.0, true},
        {"-0.0", CosTokenType::real, 0.0, true},
        {"5.", CosTokenType::real, 5.0},
        {"1.0", CosTokenType::real, 1.0},
        {"0.1", CosTokenType::real, 0.1},
        {"123456789012.345", CosTokenType::real, 123456789012.345},
        {"1234567890123456789", CosTokenType::integer, 1234567890123456789.0},
        {"-9223372036854775808", CosTokenType::integer, -9223372036854775808.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const CosToken token = lexOne(c.input);
        ASSERT_EQ(token.type(), c.type);
        if (c.type == CosTokenType::integer) {
            // This comparison is coarse for large values: as a double, 1234567890123456789 becomes
            // 1234567890123456768, and neighbouring integers round to the same number. The exact
            // int64 checks after the loop close that gap.
            EXPECT_EQ(static_cast<double>(token.integerValue()), c.value);
        } else {
            EXPECT_EQ(token.realValue(), c.value);
            // EXPECT_EQ on the values accepts either zero, so the sign bit is checked on its own.
            EXPECT_EQ(std::signbit(token.realValue()), c.negativeZero || c.value < 0);
        }
    }
    // The digits without the sign are one more than INT64_MAX, so reading them as a positive int64
    // and negating afterwards would overflow.
    EXPECT_EQ(lexOne("-9223372036854775808").integerValue(), INT64_MIN);
    EXPECT_EQ(lexOne("1234567890123456789").integerValue(), 1234567890123456789);
    // Sixteen significant digits leave the fast path and keep full precision.
    EXPECT_EQ(lexOne("1.234567890123456").realValue(), 1.234567890123456);
    // This is the next double above 0.3, so a result off by a single rounding step fails here.
    EXPECT_EQ(lexOne("0.30000000000000004").realValue(), 0.30000000000000004);
    // Beyond the range of doubles: a vanishing fraction is zero, an overflow never becomes infinity.
    EXPECT_EQ(lexOne("-0." + std::string(400, '0') + "1").realValue(), 0.0);
    // The value is about 1e400, while doubles end near 1.8e308. The message has to quote all 403
    // characters of the number, and the offset is that of its first character.
    pdf::testing::expectParseFailure(
        [] { (void)lexOne("1" + std::string(400, '0') + ".5"); }, "malformed number \"1" + std::string(400, '0') + ".5\"", 0);
}

TEST(CosLexer, NoExponentsExist)
{
    // A number ends at the "e", and lexing resumes right there without needing white space: "1e5"
    // gives the integer 1 at byte 0 and the keyword e5 at byte 1.
    CosLexer lexer(byteView("1e5 1.0e5"));
    std::vector<std::string> seen;
    for (CosToken token = lexer.nextToken(); token.type() != CosTokenType::eof; token = lexer.nextToken()) {
        seen.push_back(token.toString());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"CosToken(integer 1 @0)", "CosToken(keyword e5 @1)",
                        "CosToken(real 1.0 @4)", "CosToken(keyword e5 @7)"}));
}

TEST(CosLexer, MalformedNumbersNameTheConsumedText)
{
    // The twenty nines are well formed but exceed int64, and they fail with the same message as
    // bad syntax. The " x" added to each input shows where the quoted text stops: for "1.2.3 x" it
    // is "1.2.3", without the space.
    for (const std::string input : {"1.2.3", "1-2", "--1", "-", "+", "99999999999999999999", "+-1.5", "1.-2", "+-1", "-+1", "+-"}) {
        SCOPED_TRACE(input);
        pdf::testing::expectParseFailure([&] { (void)lexOne(input + " x"); }, "malformed number \"" + input + "\"", 0);
    }
}

TEST(CosLexer, CommentsAndOffsets)
{
    // The comment fills bytes 0 to 10, the line end 11 and 12, and two spaces 13 and 14, so the
    // number starts at 15. The eof token carries the length of the input, 18.
    CosLexer lexer(byteView("% a comment\r\n  123"));
    const CosToken token = lexer.nextToken();
    EXPECT_EQ(token.integerValue(), 123);
    EXPECT_EQ(token.offset(), 15U);
    const CosToken end = lexer.nextToken();
    EXPECT_EQ(end.type(), CosTokenType::eof);
    EXPECT_EQ(end.offset(), 18U);
}

TEST(CosLexer, NamesWithEscapes)
{
    // Decoding is a single pass: in "/#23#" the 23 gives a "#" that is not read again as the start
    // of an escape, and the last "#" stays because no digits follow. A slash with nothing after it
    // is an empty name, not an error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/A#20B", "A B"},
        {"/A#2f#2FB", "A//B"},
        {"/Ab#4", "Ab#4"},      // one hex digit before the end of the buffer
        {"/Ab#zz", "Ab#zz"},    // not hex digits: stays literal
        {"/A#4 1", "A#4"},      // the second digit lies beyond the name's run
        {"/#23#", "##"},
        {"/", ""},
        {"/ x", ""},
        {"/Name/Other", "Name"},
        {"/a#28b", "a(b"},      // a decoded delimiter does not end the name
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        const CosToken token = lexOne(input);
        ASSERT_EQ(token.type(), CosTokenType::name);
        EXPECT_EQ(token.textValue(), expected);
    }
}

TEST(CosLexer, LiteralStrings)
{
    // A backslash before a line end removes both, while a bare CR, LF or CRLF becomes one LF.
    // Octal escapes take at most three digits, so \0053 is byte 5 followed by "3". Unescaped
    // parentheses nest and are kept; an escaped one does not count towards the nesting.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"(plain)", "plain"},
        {"(a\\\r\nb)", "ab"},
        {"(a\\\rb)", "ab"},
        {"(a\\\nb)", "ab"},
        {"(a\r\nb)", "a\nb"},
        {"(a\rb)", "a\nb"},
        {"(a\nb)", "a\nb"},
        {"(\\101)", "A"},
        {"(\\0053)", "\x05" "3"},
        {"(\\7)", "\x07"},
        {"(\\501)", "A"},        // 0501 modulo 256
        {"(\\q)", "q"},
        {"(\\n\\r\\t\\b\\f)", "\n\r\t\b\f"},
        {"(\\(\\)\\\\)", "()\\"},
        {"(a(b(c))d)", "a(b(c))d"},
        {"(a(\\)b))", "a()b)"},
        {"()", ""},
        {std::string("(\0\xff)", 4), std::string("\0\xff", 2)},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        const CosToken token = lexOne(input);
        ASSERT_EQ(token.type(), CosTokenType::string);
        EXPECT_EQ(bytesOf(token), expected);
    }
}

TEST(CosLexer, HexStrings)
{
    // White space between digits is skipped, and a missing last digit counts as zero: "41 4" gives
    // 0x41 0x40. The single zero byte is built by length because a "\0" literal would convert to
    // an empty string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<41 4>", "\x41\x40"},
        {"<>", ""},
        {"< 4a4B\n6c >", "\x4a\x4b\x6c"},
        {"<0>", std::string(1, '\0')},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        const CosToken token = lexOne(input);
        ASSERT_EQ(token.type(), CosTokenType::hexString);
        EXPECT_EQ(bytesOf(token), expected);
    }
}

TEST(CosLexer, FailuresCarryTheirOffsets)
{
    // The last number is the expected offset. Unterminated strings report their opening delimiter,
    // whereas a bad hex digit reports its own position: in "x <41 4g>" the "g" is byte 7.
    pdf::testing::expectParseFailures(
        {
            {"  (abc", "unterminated string", 2},
            {"(abc\\", "unterminated string", 0},
            {"(a(b)", "unterminated string", 0},
            {"x <41 4g>", "invalid hex digit in string", 7},
            {"<414", "unterminated hex string", 0},
            {" )", "unexpected \")\"", 1},
            {"> ", "unexpected \">\"", 0},
        },
        [](std::string_view input) {
            CosLexer lexer(byteView(input));
            // One call is not enough for "x <41 4g>", where the keyword x is returned first and
            // the second call throws. The fixed bound also ends the loop if an input wrongly lexes
            // without an error.
            for (int i = 0; i < 3; ++i) {
                (void)lexer.nextToken();
            }
        });
}

TEST(CosLexer, DelimitersKeywordsAndCodes)
{
    CosLexer lexer(byteView("<< >> [ ] { } cm scn BDC endobj q1 true"));
    // Before its first token the buffer reads as eof with code -1. Each nextToken call then
    // refills it, so text and code are copied out inside the loop.
    CosTokenBuffer buffer;
    EXPECT_EQ(buffer.type(), CosTokenType::eof);
    EXPECT_EQ(buffer.keywordCode(), -1);
    std::vector<std::string> texts;
    std::vector<std::int32_t> codes;
    while (lexer.nextToken(buffer).type() != CosTokenType::eof) {
        texts.push_back(buffer.toString());
        codes.push_back(buffer.keywordCode());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"CosToken(dictOpen @0)", "CosToken(dictClose @3)",
                         "CosToken(arrayOpen @6)", "CosToken(arrayClose @8)", "CosToken(keyword { @10)",
                         "CosToken(keyword } @12)", "CosToken(keyword cm @14)", "CosToken(keyword scn @17)",
                         "CosToken(keyword BDC @21)", "CosToken(keyword endobj @25)", "CosToken(keyword q1 @32)",
                         "CosToken(keyword true @35)"}));
    // A code packs up to three characters, the first in the lowest byte: "cm" is 99 + 109 * 256 =
    // 28003. Longer keywords such as endobj and true, the braces and the structural tokens give
    // -1.
    EXPECT_EQ(codes, (std::vector<std::int32_t>{-1, -1, -1, -1, -1, -1, 'c' + 'm' * 256,
                         's' + 'c' * 256 + 'n' * 65536, cosKeywordCode("BDC"), -1, cosKeywordCode("q1"), -1}));
}

TEST(CosLexer, TokenTextFormsForErrorMessages)
{
    // String bytes print as decimal numbers, and a real prints from its value rather than its
    // source text, so -2.50 loses its last zero.
    EXPECT_EQ(lexOne("(ab)").toString(), "CosToken(string [97, 98] @0)");
    EXPECT_EQ(lexOne("<0102>").toString(), "CosToken(hexString [1, 2] @0)");
    EXPECT_EQ(lexOne("/Type").toString(), "CosToken(name Type @0)");
    EXPECT_EQ(lexOne("-2.50").toString(), "CosToken(real -2.5 @0)");
    EXPECT_EQ(lexOne("").toString(), "CosToken(eof @0)");
}

TEST(CosLexer, ShortKeywordsBeyondTheInternCacheStillLex)
{
    // More distinct three-letter keywords than the per-thread cache holds (4,096): each keeps its
    // own text and code after the cache is full.
    std::vector<std::string> keywords;
    // The size is tested only once per first letter, and each letter adds 676 keywords. Seven
    // letters give 4,732, so an eighth runs and the list ends at 5,408, well past the cache size.
    for (char a = 'a'; a <= 'z' && keywords.size() < 5000; ++a) {
        for (char b = 'a'; b <= 'z'; ++b) {
            for (char c = 'a'; c <= 'z'; ++c) {
                keywords.push_back(std::string{a, b, c});
            }
        }
    }
    std::string input;
    for (const auto& keyword : keywords) {
        input += keyword + ' ';
    }
    CosLexer lexer(byteView(input));
    CosTokenBuffer buffer;
    for (const auto& keyword : keywords) {
        lexer.nextToken(buffer);
        ASSERT_EQ(buffer.textValue(), keyword);
        ASSERT_EQ(buffer.keywordCode(), cosKeywordCode(keyword));
    }
}

TEST(CosLexer, SkipEol)
{
    // At most one line end is consumed: CRLF counts as one, but "\n\n" moves by only 1. With no
    // line end at the current position the offset stays put.
    const std::vector<std::pair<std::string, std::size_t>> cases = {{"\r\nx", 2}, {"\rx", 1}, {"\nx", 1}, {"x", 0}, {"\n\n", 1}};
    for (const auto& [input, after] : cases) {
        CosLexer lexer(byteView(input));
        lexer.skipEol();
        EXPECT_EQ(lexer.offset(), after) << input;
    }
}
