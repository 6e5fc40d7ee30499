// Guards the object parser: references, dictionaries, stream extents under wrong /Length, error offsets.
#include "cos_test_support.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pdf;

namespace {

// Reads one object from the start of the input and leaves whatever follows it unchecked. Without a
// resolver, an indirect /Length cannot be looked up.
CosObjectPtr parse(std::string_view input, CosResolver resolver = {})
{
    CosParser parser(byteView(input), 0, std::move(resolver));
    return parser.parseObject();
}

// The placeholder makes a wrong object type show up as a readable mismatch instead of a null
// dereference.
std::string streamData(const CosObjectPtr& object)
{
    const auto stream = cosCast<CosStream>(object);
    return stream ? std::string(stream->data().asStringView()) : "<not a stream>";
}

} // namespace

TEST(CosParser, ReferencesNeedTwoIntegersAndR)
{
    EXPECT_EQ(*parse("12 0 R"), CosReference(12, 0));
    EXPECT_EQ(*parse("-1 0 R"), CosReference(-1, 0));

    // After 12 the parser has to look two tokens ahead for an R. It finds obj, so it returns the
    // plain integer and must leave 0 and obj in place for the next read.
    CosParser parser(byteView("12 0 obj"));
    EXPECT_EQ(*parser.parseObject(), CosInteger(12));
    EXPECT_EQ(parser.peekToken().integerValue(), 0);
    EXPECT_TRUE(parser.peekToken(1).isKeyword("obj"));

    // The lookahead slides along the array: 1 2 0 is no reference, so 1 stands alone and 2 0 R is
    // tried next. The result has five elements: 1, 2 0 R, 3, 4 5 R and 6.
    const auto array = cosCast<CosArray>(parse("[1 2 0 R 3 4 5 R 6]"));
    ASSERT_TRUE(array);
    EXPECT_EQ(array->toString(), "[1 2 0 R 3 4 5 R 6]");
}

TEST(CosParser, DictionariesAndScalars)
{
    const auto dictionary = cosCast<CosDictionary>(
        parse("<< /A 1 /B [true false null] /C (x) /D <41> /E 2.5 /A 2 /F << /G /H >> >>"));
    ASSERT_TRUE(dictionary);
    // A repeated key takes the last value but keeps its first position, so /A 2 leads. toString()
    // shows the hex string <41> as (A), which is why its hex flag is checked separately below.
    EXPECT_EQ(dictionary->toString(), "<< /A 2 /B [true false null] /C (x) /D (A) /E 2.5 /F << /G /H >> >>");
    // These compare pointers, not values: booleans and null come from shared instances.
    EXPECT_EQ(dictionary->get("B")->as<CosArray>()->at(0), CosBoolean::of(true));
    EXPECT_EQ(dictionary->get("B")->as<CosArray>()->at(2), CosNull::instance());
    EXPECT_TRUE(dictionary->getAs<CosString>("D")->isHex());
    EXPECT_FALSE(dictionary->getAs<CosString>("C")->isHex());
}

TEST(CosParser, FailuresCarryMessageAndOffset)
{
    // The number is the byte offset where the parser gave up: the offending token, or the end of
    // input for unterminated containers. A missing "endstream" is reported at the payload's start
    // instead, here 15 bytes of dictionary, a line feed, "stream" and another line feed, which
    // makes 23.
    pdf::testing::expectParseFailures(
        {
            {"<< /A >>", "unexpected token CosToken(dictClose @6)", 6},
            {"<< 1 2 >>", "expected name as dictionary key, found CosToken(integer 1 @3)", 3},
            {"[1 2", "unterminated array", 4},
            {"<< /A 1", "unterminated dictionary", 7},
            {"  foo", "unexpected keyword \"foo\"", 2},
            {"", "unexpected end of input", 0},
            {" ]", "unexpected token CosToken(arrayClose @1)", 1},
            {"<< /Length 3 >>\nstream\nabc", "missing \"endstream\"", 23},
        },
        [](std::string_view input) { (void)parse(input); });
}

TEST(CosParser, StreamExtentsTrustLengthOnlyWhenEndstreamFollows)
{
    // /Length counts when "endstream" follows that many bytes, with white space allowed between.
    // Otherwise the parser searches for the keyword and drops one line ending before it. With
    // /Length 2, "llo" follows "he", so the search runs and "hello" loses its CR LF. The huge
    // value must not overflow when added to the payload's start.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"exact", "<< /Length 5 >>\nstream\nhello\nendstream", "hello"},
        {"exact, spaces before endstream", "<< /Length 5 >>\nstream\r\nhello  \r\n endstream", "hello"},
        {"exact, payload ends in LF", "<< /Length 6 >>\nstream\nhello\n\nendstream", "hello\n"},
        {"too short", "<< /Length 2 >>\nstream\nhello\r\nendstream", "hello"},
        {"too long", "<< /Length 50 >>\nstream\nhello\nendstream", "hello"},
        {"negative", "<< /Length -1 >>\nstream\nhello\rendstream", "hello"},
        {"huge", "<< /Length 9223372036854775807 >>\nstream\nhello\nendstream", "hello"},
        {"missing", "<< >>\nstream\nhello\nendstream", "hello"},
        {"not an integer", "<< /Length 5.0 >>\nstream\nhello\nendstream", "hello"},
        {"no EOL after stream", "<< /Length 4 >>stream[ab]\nendstream", "[ab]"},
        {"CR only after stream", "<< /Length 5 >>stream\rhello endstream", "hello"},
        {"empty", "<< /Length 0 >>\nstream\nendstream", ""},
        {"empty by search", "<< >>\nstream\n\nendstream", ""},
        {"unresolved reference", "<< /Length 9 0 R >>\nstream\nhello\nendstream", "hello"},
    };
    for (const auto& [label, input, data] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(streamData(parse(input)), data);
    }
}

TEST(CosParser, IndirectLengthIsResolvedOnce)
{
    int lookups = 0;
    // Object 9 is a usable length, while other numbers resolve to null, which makes the parser
    // fall back to the search as if /Length were missing.
    const CosResolver resolver = [&lookups](const CosReference& reference) -> CosObjectPtr {
        ++lookups;
        return reference.objectNumber() == 9 ? std::make_shared<CosInteger>(3) : CosObjectPtr(CosNull::instance());
    };
    // Three bytes "a\nb" of which the LF would be dropped by the endstream search.
    EXPECT_EQ(streamData(parse("<< /Length 9 0 R >>\nstream\na\nb\nendstream", resolver)), "a\nb");
    // Checking the length against the data and then using it must not cost a second lookup.
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(streamData(parse("<< /Length 8 0 R >>\nstream\nab\nendstream", resolver)), "ab");
}

TEST(CosParser, StreamPayloadIsAViewSharingTheBuffersOwner)
{
    // Declared outside the block so that the text is gone before parsing starts, leaving the
    // buffer's own copy as the one source of bytes.
    auto file = CosBytes(Bytes{});
    {
        const std::string text = "<< /Length 3 >>\nstream\nabc\nendstream";
        file = CosBytes(Bytes(text.begin(), text.end()));
    }
    CosParser parser(file);
    const auto stream = cosCast<CosStream>(parser.parseObject());
    ASSERT_TRUE(stream);
    // Equal pointers prove that nothing was copied: the payload begins 23 bytes into the file.
    // Sharing the owner keeps the buffer alive for as long as the stream's data is held.
    EXPECT_EQ(stream->data().data(), file.data() + 23);
    EXPECT_EQ(stream->data().owner(), file.owner());
    // A stream parsed without an "N G obj" header has no object number to refer to.
    EXPECT_FALSE(stream->reference());
}

TEST(CosParser, StreamsSharingOneFarEndstreamAllReadTheirOwnData)
{
    // Repeated searches on one buffer reuse the last answer; each stream must still get its data.
    const std::string text = "<< >>stream\nA << >>stream\nB << >>stream\nC\nendstream";
    const CosBytes file(Bytes(text.begin(), text.end()));
    // The order matters: a middle start, then an earlier one, a later one and the middle again, so
    // an answer found from one position is reused from both sides. Each payload runs to the single
    // "endstream" and takes in the headers between.
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {text.find("<< >>stream\nB"), "B << >>stream\nC"},
        {0, "A << >>stream\nB << >>stream\nC"},
        {text.find("<< >>stream\nC"), "C"},
        {text.find("<< >>stream\nB"), "B << >>stream\nC"},
    };
    for (const auto& [offset, data] : cases) {
        // A new parser for each case, so whatever is reused has to outlive a single parser.
        CosParser parser(file, offset);
        EXPECT_EQ(streamData(parser.parseObject()), data) << offset;
    }
    const std::string none = "<< >>stream\nA << >>stream\nB";
    const CosBytes broken(Bytes(none.begin(), none.end()));
    // The later start fails first, and the earlier one must still report its own payload: the
    // header "<< >>stream" with its line feed is 12 bytes, giving offsets 26 and 12.
    for (const std::size_t offset : {none.find("<< >>stream\nB"), std::size_t{0}}) {
        pdf::testing::expectParseFailure(
            [&] { (void)CosParser(broken, offset).parseObject(); }, "missing \"endstream\"", offset + 12);
    }
    // Another buffer with the same bytes is searched on its own.
    const CosBytes again(Bytes(text.begin(), text.end()));
    EXPECT_EQ(streamData(CosParser(again, 0).parseObject()), "A << >>stream\nB << >>stream\nC");
}

TEST(CosParser, IndirectObjects)
{
    // One parser reads both objects in turn, so the second read has to get past the first one's
    // endobj. The second object ends without endobj and is accepted.
    CosParser parser(byteView("7 0 obj\n<< /A 1 >>\nendobj\n8 1 obj (x)"));
    const CosIndirectObject first = parser.parseIndirectObject();
    EXPECT_EQ(first.objectNumber, 7);
    EXPECT_EQ(first.toString(), "7 0 obj << /A 1 >>");
    const CosIndirectObject second = parser.parseIndirectObject();
    EXPECT_EQ(second.generation, 1);
    EXPECT_EQ(second.object->toString(), "(x)");

    const auto indirect = [](std::string_view input) {
        return [input] {
            CosParser wrong(byteView(input));
            (void)wrong.parseIndirectObject();
        };
    };
    pdf::testing::expectParseFailure(indirect("7 0 obk 1"), "expected \"obj\", found CosToken(keyword obk @4)", 4);
    pdf::testing::expectParseFailure(indirect("/A 0 obj 1"), "expected integer, found CosToken(name A @0)", 0);
}

TEST(CosParser, EveryObjectOfRealFilesParses)
{
    for (const std::string name : {"gs_pages.pdf", "fop_pages.pdf"}) {
        SCOPED_TRACE(name);
        const CosBytes file(pdf::testing::readFixture("engine/" + name));
        const auto offsets = pdf::testing::classicObjectOffsets(file.view());
        // Without this floor, a fixture that yielded no offsets would pass with nothing parsed.
        ASSERT_GT(offsets.size(), 10U);
        int streams = 0;
        for (const std::size_t offset : offsets) {
            CosParser parser(file, offset);
            const CosIndirectObject object = parser.parseIndirectObject();
            if (const auto stream = cosCast<CosStream>(object.object)) {
                ++streams;
                // No resolver is given, so these files must store /Length directly. Equal sizes
                // show that the payload covers just the bytes the file declares.
                const auto length = stream->dictionary()->getAs<CosInteger>("Length");
                ASSERT_TRUE(length) << object.objectNumber;
                EXPECT_EQ(static_cast<std::int64_t>(stream->data().size()), length->value());
            }
        }
        EXPECT_GT(streams, 2);
    }
}
