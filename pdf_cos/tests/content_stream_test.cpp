// Guards content-stream reading and writing: operand kinds, inline-image extents, real-page round trips.
#include "cos_test_support.h"
#include "pdf_cos/content_stream_parser.h"
#include "pdf_cos/content_stream_serializer.h"
#include "pdf_cos/cos_exceptions.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pdf;

namespace {

std::vector<ContentOperation> parse(std::string_view content) { return ContentStreamParser::parse(byteView(content)); }


// An inline image is a single BI operation with two operands, the dictionary and then the raw
// data. at() throws if the second is missing.
std::string dataOf(const ContentOperation& inlineImage)
{
    return std::string(inlineImage.operands().at(1)->to<CosString>().byteText());
}

// Equal objects, reals within the six-decimal rounding of the short form, containers by content.
bool sameObject(const CosObjectPtr& a, const CosObjectPtr& b)
{
    // Must come first, because the casts below take b to be of a's kind. An integer 1 and a real
    // 1.0 therefore count as different.
    if (a->kind() != b->kind()) {
        return false;
    }
    switch (a->kind()) {
    case CosKind::real:
        // Rounding to six decimals moves a value by at most 5e-7; the small extra allows for
        // floating-point error in the subtraction.
        return std::fabs(a->to<CosReal>().value() - b->to<CosReal>().value()) <= 5.000001e-7;
    case CosKind::array: {
        const auto& x = a->to<CosArray>().items();
        const auto& y = b->to<CosArray>().items();
        // The sizes are compared first because this form of std::equal does not know where the
        // second range ends.
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), sameObject);
    }
    case CosKind::dictionary: {
        const auto& x = a->to<CosDictionary>().entries();
        const auto& y = b->to<CosDictionary>().entries();
        // Entries are compared pairwise in order, so the same keys in another order count as a
        // difference.
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const auto& p, const auto& q) {
            return p.key == q.key && sameObject(p.value, q.value);
        });
    }
    default:
        return a->equals(*b);
    }
}

// A failed ASSERT leaves only this helper, not the calling test. The size checks guard the
// indexing of b and the three-iterator std::equal.
void expectSameOperations(const std::vector<ContentOperation>& a, const std::vector<ContentOperation>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].operatorName(), b[i].operatorName()) << i;
        const auto& x = a[i].operands();
        const auto& y = b[i].operands();
        ASSERT_EQ(x.size(), y.size()) << a[i].toString();
        EXPECT_TRUE(std::equal(x.begin(), x.end(), y.begin(), sameObject)) << a[i].toString() << " vs " << b[i].toString();
    }
}

} // namespace

TEST(ContentStream, NumbersStayPlainUntilAsked)
{
    const auto operations = parse("1 0 0 1 10 20 cm");
    ASSERT_EQ(operations.size(), 1U);
    const auto& cm = operations[0];
    EXPECT_EQ(cm.operatorName(), "cm");
    // numbers() is filled only when all operands are numbers. It is checked before operands(),
    // which gives the same values as objects.
    ASSERT_TRUE(cm.numbers());
    EXPECT_EQ(*cm.numbers(), (std::vector<ContentNumber>{std::int64_t{1}, std::int64_t{0}, std::int64_t{0},
                                 std::int64_t{1}, std::int64_t{10}, std::int64_t{20}}));
    ASSERT_EQ(cm.operands().size(), 6U);
    // This compares pointers, so it checks for the same instance and not merely an equal value.
    EXPECT_EQ(cm.operands()[4], CosInteger::small(10)); // the shared instance
    EXPECT_EQ(text(ContentStreamSerializer::serialize(operations)), "1 0 0 1 10 20 cm\n");
    EXPECT_EQ(cm.toString(), "1 0 0 1 10 20 cm");
}

TEST(ContentStream, OperandKinds)
{
    // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold. A parser that
    // went through double would return ...992.
    const auto operations = parse("0.5 1 -2 /P0 scn 9007199254740993 -9007199254740993 9 Tz true foo ab "
                                  "[(a) 5 foo (b)] TJ 1 2 3");
    ASSERT_EQ(operations.size(), 5U);
    // A name after numbers turns them into objects, in order.
    EXPECT_FALSE(operations[0].numbers());
    EXPECT_EQ(operations[0].toString(), "0.5 1 -2 /P0 scn");
    EXPECT_EQ(*operations[1].numbers(), (std::vector<ContentNumber>{std::int64_t{9007199254740993},
                                            std::int64_t{-9007199254740993}, std::int64_t{9}}));
    EXPECT_EQ(operations[1].operands()[0]->to<CosInteger>().value(), 9007199254740993);
    EXPECT_EQ(operations[2].toString(), "true foo");
    EXPECT_EQ(operations[3].toString(), "ab");
    // An operator without operands is still an operation of its own; "foo" before it has already
    // used up the operand "true".
    EXPECT_TRUE(operations[3].operands().empty());
    // The stray keyword inside the array is dropped; the trailing numbers have no operator and vanish.
    EXPECT_EQ(operations[4].toString(), "[(a) 5 (b)] TJ");
    // An array still open at the end of the input yields no operation and no error, whereas an
    // open dictionary throws, as the Failures test shows.
    EXPECT_EQ(parse("[(a) 1").size(), 0U);
}

TEST(ContentStream, CursorReusesItsBufferAndStopsAtTheEnd)
{
    ContentOperationCursor cursor = ContentStreamParser::cursor(byteView("q 1 0 0 1 5 5 cm /F1 12 Tf Q"));
    std::vector<std::string> operators;
    while (const auto op = cursor.nextOperator()) {
        operators.emplace_back(*op);
        if (*op == "Tf") {
            // Only this operation is built. Its text also shows that the six numbers of the
            // skipped cm did not stay behind as operands.
            EXPECT_EQ(cursor.takeOperation().toString(), "/F1 12 Tf");
        }
    }
    EXPECT_EQ(operators, (std::vector<std::string>{"q", "cm", "Tf", "Q"}));
    // Asking again after the end must keep giving nothing.
    EXPECT_FALSE(cursor.nextOperator());
}

TEST(ContentStream, CursorPositionEndsEachOperationSoItsBytesCanBeCutOut)
{
    // Cutting [end of previous, position) must take the operands with the operator and nothing
    // of the neighbours, inline image data included.
    const std::string content = "q (a b) Tj %c\n\n[(x) -3.25] TJ BI /W 1 ID xy EI 1.000001 0 m";
    ContentOperationCursor cursor = ContentStreamParser::cursor(byteView(content));
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (cursor.nextOperator()) {
        // Each piece starts where the one before ended, so white space and comments in between go
        // with the operation that follows: "%c" is cut out together with TJ.
        pieces.push_back(content.substr(start, cursor.position() - start));
        start = cursor.position();
    }
    EXPECT_EQ(pieces, (std::vector<std::string> { "q", " (a b) Tj", " %c\n\n[(x) -3.25] TJ", " BI /W 1 ID xy EI", " 1.000001 0 m" }));
}

TEST(ContentStream, InlineImageExtents)
{
    // data is what must remain after the separators next to ID and EI are removed.
    struct Case {
        std::string label;
        std::string content;
        std::string data;
    };
    // One separator after ID and one before EI are dropped, CR LF counting as one; further white
    // space belongs to the data. EI ends an image only as a word of its own, and for DCT data an
    // EI before the FF D9 marker is data too. Strings with NULs need an explicit length, or they
    // would end at the first NUL. One literal is split before "EI" because the E would otherwise
    // be read as another digit of the hex escape \xD9.
    const std::vector<Case> cases = {
        {"plain", "BI /W 1 /H 1 ID abc EI Q", "abc"},
        {"CR LF separator", "BI /W 1 ID\r\nabc\nEI Q", "abc"},
        {"one separator dropped", "BI /W 1 ID ab c  \n EI Q", "ab c  \n"},
        {"CR LF before EI is one separator", "BI /W 1 ID ab\r\n\r\nEI Q", "ab\r\n"},
        {"binary bytes before EI kept", std::string("BI /W 1 ID \x7F\x7F\0\0\nEI Q", 20), std::string("\x7F\x7F\0\0", 4)},
        {"EI inside a word", "BI ID xEIy EIx EI Q", "xEIy EIx"},
        {"EI at the very end", "BI ID data EI", "data"},
        {"DCT with EI before FF D9", "BI /F /DCT ID \xFF\xD8 EI x \xFF\xD9 EI Q", "\xFF\xD8 EI x \xFF\xD9"},
        {"DCT in a filter array", "BI /Filter [/A85 /DCTDecode] ID \xFF\xD8 EI \xFF\xD9" "EI Q", "\xFF\xD8 EI \xFF\xD9"},
        {"DCT without its end marker", "BI /F /DCT ID \xFF\xD8 x EI Q", "\xFF\xD8 x"},
        {"empty data", "BI ID EI Q", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto operations = parse(c.content);
        ASSERT_GE(operations.size(), 1U);
        EXPECT_EQ(operations[0].operatorName(), "BI");
        EXPECT_EQ(dataOf(operations[0]), c.data);
        // Exactly one operation after the image shows that parsing went on right behind EI and
        // read no image bytes as operators.
        if (c.content.ends_with(" Q")) {
            ASSERT_EQ(operations.size(), 2U);
            EXPECT_EQ(operations[1].operatorName(), "Q");
        }
    }
}

TEST(ContentStream, JpegInlineImagesWithoutEndMarkersEachEndAtTheirOwnEI)
{
    // The marker search is remembered across images: its "none" must not leak into a wrong end.
    const auto operations = parse("BI /F /DCT ID a EI BI /F /DCT ID b EI BI ID c EI Q");
    // The third image has no DCT filter, so both ways of finding the end take turns. A count of
    // four means that no image swallowed the next one.
    ASSERT_EQ(operations.size(), 4U);
    EXPECT_EQ(dataOf(operations[0]), "a");
    EXPECT_EQ(dataOf(operations[1]), "b");
    EXPECT_EQ(dataOf(operations[2]), "c");
}

TEST(ContentStream, Failures)
{
    // The last number of each case is the expected byte offset. An unterminated dictionary is
    // reported at the end of the input (11 and 7), unterminated image data where the data starts
    // (11, just after "ID "), and a wrong token at its own start (3).
    pdf::testing::expectParseFailures(
        {
            {"1 2 BI /W 1", "unterminated inline image", 11},
            {"BI 5 1 ID x EI", "expected name in inline image dictionary, found CosToken(integer 5 @3)", 3},
            {"BI /W 1 ID xyz", "unterminated inline image data", 11},
            {"<< /A 1", "unterminated dictionary", 7},
            {"<< 1 2 >> d", "expected name as dictionary key, found CosToken(integer 1 @3)", 3},
            {"[1 >> ] TJ", "unexpected token CosToken(dictClose @3)", 3},
        },
        [](std::string_view input) { (void)parse(input); });
}

TEST(ContentStream, InlineImageSerialisation)
{
    const auto operations = parse("BI /W 2 /CS /G /D [1 0] ID \x01\x02 EI");
    // The writer puts one newline on each side of the data, and the parser drops one separator on
    // each side, so the data comes back unchanged.
    EXPECT_EQ(text(ContentStreamSerializer::serialize(operations)), "BI /W 2 /CS /G /D [1 0] ID\n\x01\x02\nEI\n");
    // Each parse and write pass cut the trailing white space and NULs of the data once more.
    std::string content("BI /W 2 ID \x7F\x7F\0\0\r\nEI", 19);
    // The first pass removes the CR LF of the input; later passes meet the newline the writer put
    // there. The two NULs must survive both.
    for (int pass = 0; pass < 3; ++pass) {
        const auto passed = parse(content);
        EXPECT_EQ(dataOf(passed[0]), std::string("\x7F\x7F\0\0", 4));
        content = text(ContentStreamSerializer::serialize(passed));
    }
    // With the dictionary alone there is no image data to write, so the writer has to refuse the
    // operation.
    const ContentOperation broken("BI", {std::make_shared<CosDictionary>()});
    try {
        Bytes out;
        ContentStreamSerializer::writeOperation(broken, out);
        FAIL() << "no exception";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), "operation");
        EXPECT_EQ(e.message(), "BI operation must contain a dictionary and raw image data");
    }
}

TEST(ContentStream, RealPagesSurviveParseSerialiseParse)
{
    for (const std::string name : {"pdftex_page.content", "gs_page.content", "fop_page.content", "libreoffice_page.content",
             "gs_inline_image.content"}) {
        SCOPED_TRACE(name);
        const Bytes content = pdf::testing::readFixture("engine/" + name);
        const auto first = ContentStreamParser::parse(content);
        // Keeps the comparisons below from passing on a page that parsed to next to nothing.
        ASSERT_GT(first.size(), 5U);
        const Bytes written = ContentStreamSerializer::serialize(first);
        const auto second = ContentStreamParser::parse(written);
        // The first writing may round reals, so this comparison allows for it. The next one can
        // demand equal bytes, since the second parse starts from numbers that are already rounded.
        expectSameOperations(first, second);
        // The written form is a fixed point: writing it again changes nothing.
        EXPECT_EQ(ContentStreamSerializer::serialize(second), written);
    }
}
