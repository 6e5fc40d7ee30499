// Guards object equality, dictionary order, PDF text-string coding and the error texts callers match on.
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_object.h"
#include "cos_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

using namespace pdf;

namespace {

// Builds COS objects directly in memory, with no parser or document, and pins how they compare,
// order their entries, convert text and print. Many checks depend on whether pointers or objects
// are compared: two equal pointers prove a shared instance, while dereferenced objects go through
// the classes' own equality. Text decoding and encoding have separate tables, because writing and
// then reading a string does not always give the same text back.
Bytes bytes(std::initializer_list<int> values)
{
    Bytes out;
    for (const int v : values) {
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

std::string textOf(const Bytes& raw) { return CosString(raw).text(); }

} // namespace

TEST(CosObject, EqualityByValueForScalarsAndByIdentityForContainers)
{
    // The flag says whether the string is written in hex, and it plays no part in equality.
    EXPECT_EQ(CosString(bytes({0x41}), true), CosString(bytes({0x41}), false));
    EXPECT_EQ(CosReal(0.0), CosReal(-0.0));
    // Equal numeric value is not enough across types, so an integer never matches a real here.
    EXPECT_NE(CosInteger(1), CosReal(1.0));
    EXPECT_EQ(CosName("A"), CosName("A"));
    EXPECT_NE(CosName("A"), CosString(bytes({'A'})));
    const CosReal nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(nan == nan);
    EXPECT_EQ(*CosNull::instance(), *CosNull::instance());
    // This compares pointers, so of() has to return the same instance on both calls. The next line
    // compares values, where a separately built object is equal too.
    EXPECT_EQ(CosBoolean::of(true), CosBoolean::of(true));
    EXPECT_EQ(CosBoolean(true), *CosBoolean::of(true));

    // Both arrays hold the very same element, so only the identity of the containers can make them
    // differ.
    const auto five = std::make_shared<CosInteger>(5);
    const CosArray first({five});
    const CosArray second({five});
    EXPECT_NE(first, second);
    EXPECT_EQ(first, first);
    EXPECT_NE(CosDictionary(), CosDictionary());

    EXPECT_EQ(CosReference(5, 0), CosReference(5, 0));
    EXPECT_EQ(std::hash<CosReference>{}(CosReference(5, 0)), std::hash<CosReference>{}(CosReference(5, 0)));
    EXPECT_NE(CosReference(5, 0), CosReference(5, 1));
    // The two references differ only in generation. Both must survive as separate set entries, and
    // looking one up relies on equal references hashing alike.
    std::unordered_set<CosReference> seen = {CosReference(5, 0), CosReference(5, 1)};
    EXPECT_EQ(seen.count(CosReference(5, 0)), 1U);
    EXPECT_EQ(CosBoolean(true).hash(), 1231U);
    EXPECT_EQ(CosBoolean(false).hash(), 1237U);
}

TEST(CosObject, SharedSmallIntegers)
{
    // These are pointer comparisons. At -1 and 256 both calls return one shared object; at 257
    // each call makes a new one, so callers must compare values rather than pointers.
    EXPECT_EQ(CosInteger::small(-1), CosInteger::small(-1));
    EXPECT_EQ(CosInteger::small(256), CosInteger::small(256));
    EXPECT_NE(CosInteger::small(257), CosInteger::small(257));
    EXPECT_EQ(CosInteger::small(42)->value(), 42);
}

TEST(CosObject, DictionaryKeepsFirstInsertionOrder)
{
    CosDictionary dictionary;
    dictionary.set("A", std::make_shared<CosInteger>(1));
    dictionary.set("B", std::make_shared<CosInteger>(2));
    dictionary.set("C", std::make_shared<CosInteger>(3));
    // Setting an existing key replaces the value but keeps its place, hence A4B2C3 and not B2C3A4.
    dictionary.set("A", std::make_shared<CosInteger>(4));
    std::string order;
    for (const auto& entry : dictionary) {
        order += entry.key + std::to_string(entry.value->as<CosInteger>()->value());
    }
    EXPECT_EQ(order, "A4B2C3");
    EXPECT_TRUE(dictionary.remove("B"));
    EXPECT_FALSE(dictionary.containsKey("B"));
    EXPECT_EQ(dictionary.get("Z"), nullptr);
}

TEST(CosObject, LargeDictionariesStayConsistentThroughSetAndRemove)
{
    // Past the linear-scan size a lookup index takes over; removals must not leave it stale.
    CosDictionary dictionary;
    for (int i = 0; i < 100; ++i) {
        dictionary.set("K" + std::to_string(i), CosInteger::small(i));
    }
    // Overwriting must change the entry in place and not add a second K7, or the size check below
    // would see 101.
    dictionary.set("K7", CosInteger::small(200));
    // Removing K3 moves the entries behind it up one place, so a lookup that kept old positions
    // would return a neighbour's value. Adding K3 again puts it at the end, which the last check
    // confirms.
    EXPECT_TRUE(dictionary.remove("K3"));
    dictionary.set("K3", CosInteger::small(3));
    EXPECT_EQ(dictionary.size(), 100U);
    for (int i = 0; i < 100; ++i) {
        const auto value = dictionary.getAs<CosInteger>("K" + std::to_string(i));
        ASSERT_TRUE(value) << i;
        EXPECT_EQ(value->value(), i == 7 ? 200 : i);
    }
    EXPECT_EQ(dictionary.entries().back().key, "K3");
}

TEST(CosObject, TypeNameOnlyForADirectName)
{
    // The same key is set again and again, so each step tests one kind of value. A reference is
    // not followed, and a string with the right text still does not count as a type name.
    CosDictionary dictionary;
    EXPECT_FALSE(dictionary.typeName());
    dictionary.set("Type", std::make_shared<CosReference>(1, 0));
    EXPECT_FALSE(dictionary.typeName());
    dictionary.set("Type", CosString::fromText("Page"));
    EXPECT_FALSE(dictionary.typeName());
    dictionary.set("Type", std::make_shared<CosName>("Page"));
    EXPECT_EQ(dictionary.typeName(), "Page");
}

TEST(CosObject, ArrayIndexOutsideIsARangeError)
{
    const CosArray array({CosNull::instance()});
    EXPECT_EQ(array.at(0), CosNull::instance());
    // The upper bound in the message is the last valid index, not the length, so one element gives
    // 0..0.
    pdf::testing::expectFailure<RangeError>([&] { (void)array.at(1); }, "Invalid value: Not in inclusive range 0..0");
}

TEST(CosString, DecodesPdfTextStrings)
{
    // A leading FE FF selects big-endian UTF-16, EF BB BF selects UTF-8, and anything else is
    // PDFDocEncoding, where 0xA0 is the euro sign. A leftover odd byte in UTF-16 is dropped. The
    // pair D83D DE00 combines to U+1F600, but a high surrogate without its partner becomes U+FFFD
    // and the unit after it is still decoded. Broken UTF-8 behaves likewise: C3 28 gives U+FFFD
    // and then "(".
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {bytes({0xFE, 0xFF, 0x00, 0x41, 0x00}), "A"},
        {bytes({0xFE, 0xFF}), ""},
        {bytes({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}), "\xF0\x9F\x98\x80"},
        {bytes({0xFE, 0xFF, 0xD8, 0x3D, 0x00, 0x41}), "\xEF\xBF\xBD" "A"},
        {bytes({0xEF, 0xBB, 0xBF, 0x41}), "A"},
        {bytes({0xEF, 0xBB, 0xBF}), ""},
        {bytes({0xEF, 0xBB, 0xBF, 0xC3, 0x28}), "\xEF\xBF\xBD("},
        {bytes({0x80}), "\xE2\x80\xA2"},
        {bytes({0x9F}), "\xC2\x9F"},
        {bytes({0xA0}), "\xE2\x82\xAC"},
        {bytes({0x18}), "\xCB\x98"},
        {bytes({0x9E}), "\xC5\xBE"},
        {bytes({0xE9, 0x7F}), "\xC3\xA9\x7F"},
    };
    for (const auto& [raw, expected] : cases) {
        EXPECT_EQ(textOf(raw), expected);
    }
}

TEST(CosString, EncodesLatin1OrUtf16)
{
    // Text whose code points all fit in one byte is written as Latin-1 without a mark, so U+00F1
    // is the byte F1. One larger code point switches the whole string to marked UTF-16: the euro
    // sign becomes FE FF 20 AC although PDFDocEncoding has a byte for it. Empty text gets no mark.
    EXPECT_EQ(CosString::fromText("A\xC3\xB1o")->bytes(), bytes({0x41, 0xF1, 0x6F}));
    EXPECT_EQ(CosString::fromText("\xE2\x82\xAC")->bytes(), bytes({0xFE, 0xFF, 0x20, 0xAC}));
    EXPECT_EQ(CosString::fromText("")->bytes(), Bytes{});
    EXPECT_EQ(CosString::fromText("\xF0\x9F\x98\x80")->bytes(), bytes({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}));
    EXPECT_FALSE(CosString::fromText("x")->isHex());
    // Latin-1 written, PDFDocEncoding read: the bullet's Latin-1 slot reads back as a bullet.
    EXPECT_EQ(CosString::fromText("\xC2\x80")->text(), "\xE2\x80\xA2");
    EXPECT_EQ(CosString::fromText("caf\xC3\xA9")->text(), "caf\xC3\xA9");
}

TEST(CosObject, TextForms)
{
    auto dictionary = std::make_shared<CosDictionary>();
    dictionary->set("Type", std::make_shared<CosName>("Page"));
    dictionary->set("Kids", std::make_shared<CosArray>(std::vector<CosObjectPtr>{
                                std::make_shared<CosReference>(3, 0), std::make_shared<CosReal>(1.0),
                                std::make_shared<CosReal>(-0.25), CosString::fromText("hi"), CosBoolean::of(false)}));
    // A whole real keeps its ".0", which tells it apart from an integer in the output.
    EXPECT_EQ(dictionary->toString(), "<< /Type /Page /Kids [3 0 R 1.0 -0.25 (hi) false] >>");
    const CosStream stream(dictionary, Bytes(5, 0));
    EXPECT_EQ(stream.toString(), "stream(5 bytes) " + dictionary->toString());
    const CosIndirectObject indirect{4, 0, std::make_shared<CosInteger>(-7)};
    EXPECT_EQ(indirect.toString(), "4 0 obj -7");
    // Large reals are written out in full, since PDF number syntax has no exponents.
    EXPECT_EQ(CosReal(1e20).toString(), "100000000000000000000.0");
    EXPECT_EQ(CosReal(0.1).toString(), "0.1");
    // A container holding itself still prints (cut off) instead of recursing forever.
    auto loop = std::make_shared<CosArray>();
    loop->add(loop);
    EXPECT_NE(loop->toString().find("..."), std::string::npos);
    // The array holds a shared pointer to itself, so its count would never reach zero. Emptying it
    // breaks the cycle and lets the memory go.
    loop->items().clear();
}

TEST(CosExceptions, TextForms)
{
    EXPECT_STREQ(CosParseException("bad").what(), "CosParseException: bad");
    // Offset 0 is a real position and has to be printed; only an exception built without an offset
    // leaves that part out.
    EXPECT_STREQ(CosParseException("bad", 0).what(), "CosParseException at byte 0: bad");
    EXPECT_STREQ(CosPasswordException().what(), "CosPasswordException: password required or incorrect");
    EXPECT_STREQ(UnsupportedEncryptionException("/V 9").what(), "UnsupportedEncryptionException: /V 9");
    EXPECT_STREQ(UnsupportedFilterException("JBIG2Decode").what(), "UnsupportedFilterException: JBIG2Decode");
    EXPECT_STREQ(ArgumentError("value", "must be finite", "NaN").what(), "Invalid argument (value): must be finite: NaN");
    // The arguments are the index and the length: a length of 2 allows 0..1, and the rejected
    // index 3 comes last.
    EXPECT_STREQ(RangeError::index(3, 2).what(), "Invalid argument (index): Invalid value: Not in inclusive range 0..1: 3");
    EXPECT_STREQ(StateError("closed").what(), "Bad state: closed");
}
