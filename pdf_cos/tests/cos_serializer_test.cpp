// Guards the object writer: real-number forms (rounding ties, no exponents), escaping, and refusing NaN.
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_parser.h"
#include "pdf_cos/cos_serializer.h"
#include "cos_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

using namespace pdf;

namespace {

// The flag picks the form of real numbers: short with rounded decimals, or exact so that the same
// double reads back.
std::string written(const CosObject& object, bool exact = false)
{
    const Bytes bytes = CosSerializer::serialize(object, exact);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST(CosSerializer, ShortRealForm)
{
    // Whole values below 1e15 keep ".0", so they read back as reals. Fractions are rounded to six
    // decimals and lose trailing zeros, and the point too if nothing is left: 2.0000001 gives "2",
    // not "2.0". The sign survives rounding to zero ("-0"), but negative zero itself is written
    // "0.0".
    const std::vector<std::pair<double, std::string>> cases = {
        {612, "612.0"},
        {-3, "-3.0"},
        {0.0, "0.0"},
        {-0.0, "0.0"},
        {999999999999999.0, "999999999999999.0"},
        {1e15, "1000000000000000"},
        {1e21, "1000000000000000000000.0"}, // beyond the integer range: only a real reads back
        {-0x1p63, "-9223372036854775808.0"},
        {0x1p62, "4611686018427387904"},
        {0.5, "0.5"},
        {2.5, "2.5"},
        {-0.25, "-0.25"},
        {1.0 / 3.0, "0.333333"},
        {2.0000001, "2"},
        {0.0000001, "0"},
        {-0.0000001, "-0"},
        {0.0078125, "0.007813"},   // an exact tie: away from zero, where printf rounds to even
        {-0.0078125, "-0.007813"},
        {0.9999995, "1"},          // just above the half in binary: rounds up and carries
        {1.9999999999, "2"},
        {0.1234565, "0.123456"},
        {123.4567891, "123.456789"},
        {-9.0000005, "-9.000001"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(CosSerializer::formatReal(value), expected) << value;
    }
    // Every multiple of 1/128 below 2 is a tie at six decimals exactly when its numerator is odd.
    for (int n = 1; n < 256; n += 2) {
        // An odd n gives n * 7812.5 millionths, which ends in exactly one half: 3/128 is 23437.5
        // and must become 0.023438.
        const double value = n / 128.0;
        const std::string text = CosSerializer::formatReal(value);
        // floor(x + 0.5) rounds halves up, which for these positive values is the same as away
        // from zero.
        const double expected = std::floor(value * 1e6 + 0.5) / 1e6;
        // The tolerance absorbs the error of dividing by 1e6, yet is far below one millionth, so a
        // tie rounded the wrong way still fails.
        EXPECT_NEAR(std::stod(text), expected, 1e-12) << n;
    }
}

// Fewer decimals keep the exact tie rule at their own position (a tie is odd/2^(decimals+1)).
TEST(CosSerializer, ShortRealFormWithFewerDecimals)
{
    // 0.0625 is 1/16, or 62.5 thousandths, so it goes up to 63. With zero decimals the point is
    // left out as well. In 999999999.9996 the carry runs through every digit and adds one in
    // front.
    const std::vector<std::tuple<double, int, std::string>> cases = {
        {0.0625, 3, "0.063"},      // a tie at three decimals, where printf gives 0.062
        {-0.0625, 3, "-0.063"},
        {0.0624999, 3, "0.062"},
        {-0.0004, 3, "-0"},
        {0.12156, 3, "0.122"},
        {595.28, 3, "595.28"},
        {999999999.9996, 3, "1000000000"},
        {2.5, 0, "3"},
        {-2.5, 0, "-3"},
        {30.25, 0, "30"},
        {1.05, 1, "1.1"},          // 1.05 is just above the half in binary
    };
    for (const auto& [value, decimals, expected] : cases) {
        EXPECT_EQ(CosSerializer::formatReal(value, decimals), expected) << value << " at " << decimals;
    }
    // 15 is the largest count of decimals accepted, so 16 is the first value past the upper bound.
    pdf::testing::expectFailure<RangeError>([&] { (void)CosSerializer::formatReal(1.5, 16); }, "Invalid value: Not in inclusive range 0..15");
}

TEST(CosSerializer, ExactRealForm)
{
    // Writes the fewest digits that read back as the same double, spelled out without an exponent
    // and with at least one decimal. The double nearest 1e23 is not exactly that number, yet its
    // short digits are kept. Unlike the short form, 1e-7 does not collapse to zero and negative
    // zero keeps its sign.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.1, "0.1"},
        {1, "1.0"},
        {100, "100.0"},
        {1e20, "100000000000000000000.0"},
        {1e23, "100000000000000000000000.0"},
        {1.5e21, "1500000000000000000000.0"},
        {1e-7, "0.0000001"},
        {1.25e-7, "0.000000125"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {0.30000000000000004, "0.30000000000000004"},
        {123456.789, "123456.789"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(CosSerializer::formatRealExact(value), expected) << value;
        // The same text must come out through the writer, which shows that the flag reaches reals.
        EXPECT_EQ(written(CosReal(value), true), expected);
    }
}

// PDF syntax has no spelling for NaN or infinity, so the writer has to throw rather than put out
// text that no reader could take as a number.
TEST(CosSerializer, NonFiniteRealsAreRefusedInBothForms)
{
    for (const double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity()}) {
        for (const bool exact : {false, true}) {
            try {
                (void)written(CosReal(value), exact);
                // Reached when nothing was thrown, in which case the test stops here.
                FAIL() << "written: " << value;
            } catch (const ArgumentError& e) {
                EXPECT_EQ(e.name(), "value");
                EXPECT_EQ(e.message(), "must be finite");
                EXPECT_TRUE(e.value());
            }
        }
    }
}

TEST(CosSerializer, NamesAndStringsAreEscaped)
{
    // Spaces, delimiters, "#" itself and bytes outside printable ASCII become "#" and two
    // upper-case hex digits. In "Name#1" the "#" turns into "#23" and the 1 follows, giving
    // "#231"; left alone, it would look like the start of an escape. The explicit length keeps the
    // leading NUL in the test string.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"Font Name#1", "/Font#20Name#231"},
        {"A B#", "/A#20B#23"},
        {"a/b", "/a#2Fb"},
        {"()<>[]{}%", "/#28#29#3C#3E#5B#5D#7B#7D#25"},
        {std::string("\x00\x7f\xe9", 3), "/#00#7F#E9"},
        {"", "/"},
        {"Type", "/Type"},
    };
    for (const auto& [name, expected] : names) {
        EXPECT_EQ(written(CosName(name)), expected);
    }
    // Parentheses, backslash, LF and CR are escaped, while tab, NUL and high bytes pass through
    // raw. A bare CR has to be escaped because a reader takes an unescaped line ending in a
    // literal string as LF.
    const std::vector<std::pair<std::string, std::string>> strings = {
        {"a(b", "(a\\(b)"},
        {"a)b\\", "(a\\)b\\\\)"},
        {"line\nbreak\r", "(line\\nbreak\\r)"},
        {std::string("\t\0\xe9", 3), std::string("(\t\0\xe9)", 5)},
        {"", "()"},
    };
    for (const auto& [bytes, expected] : strings) {
        EXPECT_EQ(written(CosString(Bytes(bytes.begin(), bytes.end()))), expected);
    }
    // The flag makes the writer use hex form, with upper-case digits; an empty string keeps that
    // form too.
    EXPECT_EQ(written(CosString(Bytes{0x01, 0xAB}, true)), "<01AB>");
    EXPECT_EQ(written(CosString(Bytes{}, true)), "<>");
}

TEST(CosSerializer, ContainersStreamsAndIndirectObjects)
{
    EXPECT_EQ(written(CosDictionary()), "<< >>");
    EXPECT_EQ(written(CosArray()), "[]");
    auto dictionary = std::make_shared<CosDictionary>();
    dictionary->set("Type", std::make_shared<CosName>("Pages"));
    dictionary->set("Parent", std::make_shared<CosReference>(2, 0));
    // References are written as they stand and not followed, so objects 2 and 3 need not exist.
    // Keys come out in the order they were set.
    dictionary->set("Kids", std::make_shared<CosArray>(std::vector<CosObjectPtr>{
                                std::make_shared<CosReference>(3, 0), CosNull::instance(), CosBoolean::of(true),
                                std::make_shared<CosInteger>(-42), std::make_shared<CosReal>(0.5)}));
    EXPECT_EQ(written(*dictionary), "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R null true -42 0.5] >>");

    auto streamDictionary = std::make_shared<CosDictionary>();
    streamDictionary->set("Length", std::make_shared<CosInteger>(99));
    // The stream's dictionary is written unchanged: 99 stays although two bytes follow, so whoever
    // builds the stream has to set /Length.
    const CosStream stream(streamDictionary, Bytes{'a', 'b'});
    EXPECT_EQ(written(stream), "<< /Length 99 >>\nstream\nab\nendstream");

    Bytes out;
    // The serializer appends to the caller's buffer, which must outlive it.
    CosSerializer(out).writeIndirectObject({7, 1, std::make_shared<CosInteger>(5)});
    EXPECT_EQ(std::string(out.begin(), out.end()), "7 1 obj\n5\nendobj\n");
}

TEST(CosSerializer, WrittenSyntaxReadsBackAsTheSameObject)
{
    // Already in the writer's own form, so parse and write give the very same bytes.
    const std::string source =
        "<< /N#20a (x\\(y\\)\\\\\\n\\r\xe9) /H <00FF> /R [1 0 R -0.5] /D << /E [] /F << >> >> /Z null >>";
    CosParser parser(byteView(source));
    // Parsing turns the key N#20a into "N a" and writing escapes it again, so an error on either
    // side changes the text.
    EXPECT_EQ(written(*parser.parseObject()), source);
}

TEST(CosSerializer, AContainerHoldingItselfIsRefusedNotOverflowed)
{
    auto loop = std::make_shared<CosArray>();
    // The array now owns itself, so writing it would recurse without end if the writer had no
    // depth limit.
    loop->add(loop);
    pdf::testing::expectFailure<ArgumentError>([&] { (void)written(*loop); }, "nested too deeply to write (does a container contain itself?)");
    // Breaks the cycle of shared pointers, which would otherwise keep the array from being freed.
    loop->items().clear();
}
