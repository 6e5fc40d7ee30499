// Guards the small runtime pieces every layer trusts: digests against published vectors, the strict
// JSON reader's refusals, the exact date-time text, buffers that really get wiped, and what a folder
// listing says of each entry.
#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/core/strict_json.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace app;

namespace {

// Each vector is hashed in one call and again through update() and finish(). The third input is 56
// bytes long: with the padding byte and the 8-byte length it needs 65 bytes, one more than a
// 64-byte block, so the padding has to run into a second block.
TEST(Sha256, KnownAnswerVectors)
{
    const std::vector<std::pair<QByteArray, const char*>> vectors = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {QByteArray(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [input, expected] : vectors) {
        EXPECT_EQ(Sha256::hexOf(input), QLatin1String(expected));
        // Streamed in uneven chunks, the digest is the same.
        Sha256 streamed;
        // 7919 is no multiple of 64, so the chunk ends fall at shifting places within the hash's
        // blocks. The million bytes take 126 full chunks and a last one of 2,206, which std::min
        // keeps inside the input. The empty input never enters the loop, so finish() is also tried
        // on an object that was never updated.
        for (qsizetype at = 0; at < input.size(); at += 7919) {
            streamed.update(QByteArrayView(input).sliced(at, std::min<qsizetype>(7919, input.size() - at)));
        }
        EXPECT_EQ(Sha256::hex(streamed.finish()), QLatin1String(expected));
    }
    // finish() ends the life of the object: even with nothing fed to it, a later update() must
    // throw instead of starting or continuing a digest.
    Sha256 done;
    (void)done.finish();
    EXPECT_THROW(done.update("x"), StateError);
}

TEST(StrictJson, ReaderTable)
{
    struct Case {
        const char* text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {R"({"version":3,"documents":[],"folders":[]})", true},
        {R"({"a":1,"a":2})", false},                  // duplicate key
        {R"({"a":{"b":1,"b":1}})", false},            // duplicate key below the top
        {R"({"a":1} )", true},
        {R"({"a":1} x)", false},                      // trailing content
        {R"({"a":1,})", false},                       // trailing comma
        {"{\"a\":\"\xc3\x28\"}", false},              // invalid UTF-8
        {R"([1,2)", false},                           // truncated
        {"", false},
        {R"("caf\u00e9")", true},
    };
    for (const auto& c : cases) {
        if (c.accepted) {
            EXPECT_NO_THROW((void)parseStrictJson(c.text)) << c.text;
        } else {
            EXPECT_THROW((void)parseStrictJson(c.text), FormatException) << c.text;
        }
    }
    // Wide objects: a duplicate is found wherever it falls, before and after the 16th member, and
    // the members keep their order.
    const auto wide = [](int members, int repeated) {
        // Builds an object with the keys k0 to k(members - 1) and one more key at the end. A
        // repeated below members makes that last key a duplicate, while repeated equal to members
        // makes it new and the text valid: wide(15, 0) ends in a second "k0", wide(15, 15) has 16
        // different members.
        std::string text = "{";
        for (int i = 0; i < members; ++i) {
            text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        }
        return text + "\"k" + std::to_string(repeated) + "\":0}";
    };
    // The counts put the closing key in 16th, 17th, 18th and 41st place. For each, the duplicate
    // is once of the very first key and once of the one just before it, so a lookup that misses
    // either end of the earlier keys shows up.
    for (const int members : {15, 16, 17, 40}) {
        EXPECT_THROW((void)parseStrictJson(wide(members, 0).c_str()), FormatException) << members;
        EXPECT_THROW((void)parseStrictJson(wide(members, members - 1).c_str()), FormatException) << members;
        const OrderedJson accepted = parseStrictJson(wide(members, members).c_str());
        ASSERT_EQ(accepted.size(), static_cast<std::size_t>(members + 1));
        EXPECT_EQ(accepted.items().begin().key(), "k0");
        EXPECT_EQ(accepted.at("k" + std::to_string(members - 1)), members - 1);
        // The whole text is compared because the first key alone proves little: sorted keys would
        // also begin with k0, but would put k10 ahead of k2.
        EXPECT_EQ(toJsonText(accepted), QByteArray::fromStdString(wide(members, members)));
    }

    // The brackets balance, so the depth is the only ground for refusing this text. No limit is
    // passed, which makes this a check of the default one.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_THROW((void)parseStrictJson(deep.c_str()), FormatException);

    // Key order and number kinds survive a read and a write.
    const OrderedJson v = parseStrictJson(R"({"z":2,"a":2.0,"m":-0.5,"big":18446744073709551615})");
    // 18446744073709551615 is the largest unsigned 64-bit number and a double cannot hold it
    // exactly, so it survives only if it is kept as an integer. In the same way 2.0 must stay a
    // float, or it would be written back as 2.
    EXPECT_TRUE(v["z"].is_number_integer());
    EXPECT_TRUE(v["a"].is_number_float());
    EXPECT_EQ(toJsonText(v), QByteArray(R"({"z":2,"a":2.0,"m":-0.5,"big":18446744073709551615})"));
}

// The grammar's corners, each with what a reader written by hand gets wrong: the number forms and
// the kinds they keep, escapes and surrogate pairs, the UTF-8 forms RFC 3629 forbids, the literals,
// the white space JSON allows, a byte-order mark, and the nesting bound exactly.
TEST(StrictJson, GrammarCornersTable)
{
    // The text is a std::string, not a char pointer, because some cases have NUL bytes inside and
    // give their length explicitly.
    struct Case {
        std::string text;
        const char* readsAs; // compact text of the value; null when refused
    };
    // Integers that fit neither 64-bit kind turn into floats: -9223372036854775808 stays exact,
    // one less becomes -9.223372036854776e+18. The two ends of the float range differ, as 1e400 is
    // refused while 1e-400 becomes 0.0. An exponent makes a number a float even when its value is
    // whole, so 1.5e3 is written as 1500.0, and -0 loses its sign as an integer.
    const std::vector<Case> cases = {
        {"0", "0"},
        {"-0", "0"},
        {"01", nullptr},
        {"-", nullptr},
        {"+1", nullptr},
        {"1.", nullptr},
        {".5", nullptr},
        {"1e", nullptr},
        {"1e+", nullptr},
        {"2E-2", "0.02"},
        {"1.5e3", "1500.0"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-9223372036854775809", "-9.223372036854776e+18"},
        {"18446744073709551616", "1.8446744073709552e+19"},
        {"1e400", nullptr},
        {"1e-400", "0.0"},
        {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
        {R"("\u00e9\u20AC")", "\"\xC3\xA9\xE2\x82\xAC\""},
        {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
        {R"("\ud83d")", nullptr},
        {R"("\ud83dx")", nullptr},
        {R"("\ud83d\u0041")", nullptr},
        {R"("\ude00")", nullptr},
        {R"("\u00g0")", nullptr},
        {R"("\x")", nullptr},
        {R"("\u0000")", R"("\u0000")"},
        {"\"a\tb\"", nullptr},
        {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {"\"\xC0\x80\"", nullptr},         // overlong NUL
        {"\"\xE0\x80\xAF\"", nullptr},     // overlong slash
        {"\"\xED\xA0\x80\"", nullptr},     // an encoded surrogate
        {"\"\xF4\x90\x80\x80\"", nullptr}, // above U+10FFFF
        {"\"\xE2\x82\"", nullptr},         // cut short
        {"\"\x80\"", nullptr},
        {"\"abc", nullptr},
        {"tru", nullptr},
        {"nulll", nullptr},
        {"[true,false,null]", "[true,false,null]"},
        {" \t\r\n[ 1 , {\"a\" : [ ] } ]\n", R"([1,{"a":[]}])"},
        {"[1,\f2]", nullptr},
        {"\xEF\xBB\xBF{}", "{}"},
        {"\xEF\xBB{}", nullptr},
        {"{\"a\"}", nullptr},
        {"{1:2}", nullptr},
        {"[1 2]", nullptr},
        {"[,]", nullptr},
        {"{\"a\":1 \"b\":2}", nullptr},
        {std::string("{}\0\0junk", 8), "{}"}, // a NUL after the value ends the text
        {std::string("[1\0]", 4), nullptr},
        {std::string("\"a\0\"", 4), nullptr},
    };
    for (const Case& c : cases) {
        // The view is given its length so that the bytes after a NUL reach the reader. Made from
        // the bare pointer it would stop at the first NUL, and "[1\0]" would only test a truncated
        // array.
        const QByteArrayView text(c.text.data(), static_cast<qsizetype>(c.text.size()));
        if (c.readsAs == nullptr) {
            EXPECT_THROW((void)parseStrictJson(text), FormatException) << c.text;
            continue;
        }
        // A refusal is caught here so that it is reported with the text and the reader's message
        // and the remaining cases still run; uncaught, it would end the test at the first one.
        try {
            EXPECT_EQ(toJsonText(parseStrictJson(text)), QByteArray(c.readsAs)) << c.text;
        } catch (const FormatException& e) {
            ADD_FAILURE() << c.text << ": " << e.message().toStdString();
        }
    }
    // The unsigned kind counts as an integer too, so is_number_integer() alone cannot tell the two
    // apart. A negative number has to be an integer and not unsigned.
    EXPECT_TRUE(parseStrictJson("18446744073709551615").is_number_unsigned());
    EXPECT_TRUE(parseStrictJson("-1").is_number_integer());
    EXPECT_FALSE(parseStrictJson("-1").is_number_unsigned());

    // maxDepth containers may nest, one more may not.
    const auto nested = [](int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); };
    EXPECT_NO_THROW((void)parseStrictJson(nested(4).c_str(), 4));
    EXPECT_THROW((void)parseStrictJson(nested(5).c_str(), 4), FormatException);
    // Objects and arrays count alike towards the limit: three objects and one array make four
    // levels, and the extra array in the next text makes the fifth.
    EXPECT_NO_THROW((void)parseStrictJson(R"({"a":{"b":{"c":[]}}})", 4));
    EXPECT_THROW((void)parseStrictJson(R"({"a":{"b":{"c":[[]]}}})", 4), FormatException);
}

// Handing over the elements of one top-level member: in order, the member left empty, nothing
// else handed over, and an error later in the text still refusing the whole.
TEST(StrictJson, TextKeptAsBytesCountsItsCharactersAsQStringDoes)
{
    // Length limits of stored texts were set in QString characters.
    const QString texts[] = {
        QString(),
        QStringLiteral("{\"version\":1}"),
        QStringLiteral("ñandú – Bóveda"),
        QStringLiteral("\U0001F512 a pair of surrogates"),
        QString(QChar(0xD800)) + QStringLiteral(" a lone surrogate"),
    };
    // The texts cover each width of UTF-8: ñ takes two bytes and the dash three, yet each counts
    // as one, while U+1F512 takes four bytes and counts as two, being a surrogate pair in a
    // QString. A null QString must give 0.
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(utf16Length(text.toUtf8()), text.size());
    }
}

TEST(StrictJson, ElementsOfOneMemberAreHandedOverAsRead)
{
    std::vector<std::string> seen;
    // The callback runs inside parseStrictJson and writes to seen by reference, so seen has to
    // outlive each parse that is given these elements.
    const StrictJsonElements elements{"list", [&seen](OrderedJson&& element) { seen.push_back(toJsonText(element).toStdString()); }};

    // Only the "list" directly in the root object is handed over. The one inside "a" has the same
    // name but lies a level deeper, and "b" is an array of another name, so both stay in the
    // returned value.
    const OrderedJson root = parseStrictJson(R"({"a":{"list":[9]},"list":[1,{"x":[2]},"s"],"b":[3]})", 16, elements);
    EXPECT_EQ(seen, (std::vector<std::string>{"1", R"({"x":[2]})", "\"s\""}));
    EXPECT_EQ(toJsonText(root), QByteArray(R"({"a":{"list":[9]},"list":[],"b":[3]})"));

    // When the member is an object instead of an array, or the root is itself an array, nothing is
    // handed over and the value comes back whole.
    seen.clear();
    EXPECT_EQ(toJsonText(parseStrictJson(R"({"list":{"k":1}})", 16, elements)), QByteArray(R"({"list":{"k":1}})"));
    EXPECT_EQ(toJsonText(parseStrictJson(R"([[1]])", 16, elements)), QByteArray("[[1]]"));
    EXPECT_TRUE(seen.empty());

    // The limit is 3 here. The first three texts nest only two deep, so they fail for a repeated
    // member, a stray comma and brace, and trailing content. The last one nests five deep counted
    // from the root, which shows that elements being handed over still count towards the limit.
    // What seen collects meanwhile is not checked.
    for (const char* refused : {R"({"list":[1,2],"list":[3]})", R"({"list":[1,2,}]})", R"({"list":[1,2]} x)", R"({"list":[[[[1]]]]})"}) {
        EXPECT_THROW((void)parseStrictJson(refused, 3, elements), FormatException) << refused;
    }
}

TEST(DateTime, IsoTextTable)
{
    struct Case {
        std::int64_t micros;
        const char* text;
    };
    // The fraction has three digits when the microseconds are whole milliseconds and six
    // otherwise: .120 against .120456. One microsecond before the epoch must borrow from the day,
    // giving 23:59:59.999999 of the last day of 1969. Years 0 to 9999 take four digits; outside
    // that range a sign and six digits are written, so the day before 0000-01-01 is in year
    // -000001.
    const std::vector<Case> utc = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1709647629120000, "2024-03-05T14:07:09.120Z"},
        {1709647629120456, "2024-03-05T14:07:09.120456Z"},
        {-1, "1969-12-31T23:59:59.999999Z"},
        {253402300800000000, "+010000-01-01T00:00:00.000Z"},
        {-62167219200000000 - 86400000000LL, "-000001-12-31T00:00:00.000Z"},
        {-62135596800000000 - 86400000000LL, "0000-12-31T00:00:00.000Z"},
        {-62167219200000000, "0000-01-01T00:00:00.000Z"},
    };
    for (const auto& c : utc) {
        const DateTime t = DateTime::fromMicrosecondsSinceEpoch(c.micros, true);
        EXPECT_EQ(t.toIso8601String(), QLatin1String(c.text));
        // The text must read back to the same value, so the table also checks the parser on signed
        // years and on both lengths of fraction.
        const auto back = DateTime::tryParse(QString::fromLatin1(c.text));
        ASSERT_TRUE(back.has_value()) << c.text;
        EXPECT_EQ(*back, t) << c.text;
    }
}

TEST(DateTime, ParsingAcceptsIsoFormsAndKeepsTheZoneFlag)
{
    qputenv("TZ", "America/Argentina/Buenos_Aires");
    // A text that names no zone is taken as local time: the flag stays off, and the text written
    // back has no Z.
    const auto local = DateTime::tryParse(u"2024-03-05T14:07:09.120");
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->isUtc());
    EXPECT_EQ(local->toIso8601String(), QStringLiteral("2024-03-05T14:07:09.120"));

    // An offset is taken off to reach UTC: 17:07:09+03:00 and 11:07:09-0300 are both 14:07:09Z,
    // and both results carry the UTC flag. The fraction may follow a comma as well as a point, and
    // its digits are read by place, so ",5" is 500,000 microseconds.
    const std::vector<std::pair<const char*, std::int64_t>> utc = {
        {"2024-03-05T14:07:09Z", 1709647629000000},
        {"2024-03-05T17:07:09+03:00", 1709647629000000},
        {"2024-03-05 11:07:09-0300", 1709647629000000},
        {"20240305T140709Z", 1709647629000000},
        {"2024-03-05T14:07:09.1234567Z", 1709647629123456},   // cut, not rounded
        {"2024-03-05T14:07:09,5Z", 1709647629500000},
    };
    for (const auto& [text, micros] : utc) {
        const auto t = DateTime::tryParse(QString::fromLatin1(text));
        ASSERT_TRUE(t) << text;
        EXPECT_TRUE(t->isUtc()) << text;
        EXPECT_EQ(t->microsecondsSinceEpoch(), micros) << text;
    }
    // A date has to be complete and each part that is begun must be finished: a T needs a time
    // after it, and a point needs digits. Anything left over after the zone refuses the whole
    // text.
    for (const char* bad : {"", "2024", "2024-13-01", "2024-03-05T", "2024-03-05T14:07:09.Z", "yesterday", "2024-03-05T14:07:09Zx"}) {
        EXPECT_FALSE(DateTime::tryParse(QString::fromLatin1(bad))) << bad;
    }
    // Comparison is by instant, equality also by zone flag.
    const DateTime a = DateTime::fromMicrosecondsSinceEpoch(5, true);
    EXPECT_TRUE(a.isAtSameMomentAs(a.toLocal()));
    EXPECT_FALSE(a == a.toLocal());
}

TEST(SecureBytes, BuffersAreWipedAndNeverShared)
{
    SecureBytes secret(QByteArrayView("pin=1234"));
    SecureBytes copy = secret.clone();
    // Writing to the clone must leave the source as it was, which holds only if clone() copies the
    // bytes into a buffer of its own.
    copy[0] = 'x';
    EXPECT_EQ(secret[0], 'p');
    SecureBytes moved = std::move(secret);
    EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move): moving must empty the source
    moved.resize(3);
    EXPECT_EQ(moved.view(), QByteArrayView("pin"));
    // The expected 29 is the 3 bytes kept by resize() and the 26 letters, so neither the bytes cut
    // off before nor the literal's closing NUL is counted.
    moved.append("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(moved.size(), 29u);

    // A wipe overwrites the bytes in place and keeps the length, so the 14 characters become 14
    // zero bytes and not an empty array.
    QByteArray only("document bytes");
    SecureBytes::wipe(only);
    EXPECT_EQ(only, QByteArray(14, '\0'));
    // A buffer someone else still reads is left alone rather than corrupted under them.
    QByteArray shared("shared");
    // The copy shares the buffer of the first array until one of them is written to. Only the copy
    // is checked afterwards; what the wiped variable itself holds is left open.
    const QByteArray other = shared;
    SecureBytes::wipe(shared);
    EXPECT_EQ(other, QByteArray("shared"));
    // fromLatin1() gives the string a buffer of its own. A QStringLiteral would point at static
    // data, which does not belong to the string alone, and so would not show the overwriting.
    QString text = QString::fromLatin1("app password");
    SecureBytes::wipe(text);
    EXPECT_EQ(text, QString(12, QChar(0)));
    QString sharedText = QString::fromLatin1("token");
    const QString otherText = sharedText;
    SecureBytes::wipe(sharedText);
    EXPECT_EQ(otherText, QStringLiteral("token"));

    // The argument counts bytes, and each byte gives two hex digits.
    EXPECT_EQ(secureRandomHex(16).size(), 32);
    EXPECT_NE(secureRandomHex(16), secureRandomHex(16));
    // The bound itself is excluded, so only 0, 1 and 2 may come out. If 3 were drawn as often as
    // the others, a hundred draws would miss it with a chance of about 3 in ten million million.
    for (int i = 0; i < 100; ++i) {
        EXPECT_LT(secureRandomBelow(3), 3u);
    }
}

TEST(SecureBytes, Base64WithOptionalPaddingTakesWhatQtsAbortingDecoderTakes)
{
    // Stored values were read by QByteArray's decoder aborting on errors, which also takes text
    // without padding: with padding optional the same texts must give the same bytes, and with
    // padding required only the padded ones.
    struct Case {
        const char* text;
        const char* bytes; // nullptr: refused either way
        bool padded;
    };
    // In "QR==" the letters stand for 16 and 17: 16 * 4 plus the top two bits of 17 make 65, which
    // is "A", and the four bits left over are ignored. In "QUJDR" the last digit brings only six
    // bits, too few for a byte. Optional padding may be left out entirely but not in part, so "QQ"
    // is read and "QQ=" is refused.
    const Case cases[] = {
        {"", "", true},
        {"QUJD", "ABC", true},
        {"QUI=", "AB", true},
        {"QQ==", "A", true},
        {"QR==", "A", true}, // unused low bits are not checked
        {"QUJDRA", "ABCD", false},
        {"QUI", "AB", false},
        {"QQ", "A", false},
        {"QUJDR", "ABC", false}, // a stray last digit adds no byte
        {"Q", "", false},
        {"QQ=", nullptr, false},
        {"QUJDRA=", nullptr, false},
        {"QQ===", nullptr, false},
        {"Q===", nullptr, false},
        {"====", nullptr, false},
        {"QQ=A", nullptr, false},
        {"Q=Q=", nullptr, false},
        {"QU I", nullptr, false},
        {"QUJD\n", nullptr, false},
        {"QUI-", nullptr, false}, // the URL-safe alphabet is another encoding
        {"QUJ_", nullptr, false},
        {"QUJ\xc3\x91", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        // Qt's own decoder is run on the same text, so the table itself is checked against it
        // before the two readers are. The case with bytes above ASCII reaches the readers in two
        // shapes, as one QString character and as two raw bytes, and both must be refused.
        const auto today = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        ASSERT_EQ(bool(today), c.bytes != nullptr);
        const std::optional<SecureBytes> fromText = SecureBytes::fromBase64(text, SecureBytes::Base64Padding::optional);
        const std::optional<SecureBytes> fromBytes = SecureBytes::fromBase64(QByteArrayView(c.text), SecureBytes::Base64Padding::optional);
        const std::optional<SecureBytes> padded = SecureBytes::fromBase64(text);
        // These are assertions, not expectations, because the lines below dereference the
        // optionals, and that is undefined when one is empty.
        ASSERT_EQ(fromText.has_value(), c.bytes != nullptr);
        ASSERT_EQ(fromBytes.has_value(), c.bytes != nullptr);
        ASSERT_EQ(padded.has_value(), c.padded);
        if (c.bytes != nullptr) {
            EXPECT_EQ(fromText->view().toByteArray(), today.decoded);
            EXPECT_EQ(fromText->view().toByteArray(), QByteArray(c.bytes));
            EXPECT_EQ(fromBytes->view().toByteArray(), QByteArray(c.bytes));
        }
        if (c.padded) {
            EXPECT_EQ(padded->view().toByteArray(), QByteArray(c.bytes));
        }
    }
    // The length is explicit because the first byte is a NUL, at which a view made from the bare
    // literal would end. The bytes also include one above ASCII and a control character.
    const SecureBytes key(QByteArrayView("\x00\xff\x10secret", 9));
    EXPECT_EQ(key.toBase64().view().toByteArray(), key.view().toByteArray().toBase64());
}

TEST(PrivateTemp, FoldersArePrivateAndRemovedAndBulkWorkStaysOutOfTheRuntimeFolder)
{
    app::testing::TempFolder cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    QString kept;
    {
        // The inner block sets the life of the folder: its destructor removes it at the closing
        // brace, before the check that the path is gone.
        PrivateTempDir dir(QStringLiteral("pdfvelmora-solo-ver-"));
        kept = dir.path();
        // The runtime folder is small and held in memory: previews of whole PDFs go to the cache.
        EXPECT_TRUE(kept.startsWith(cache.path() + QStringLiteral("/palvex_pdf/tmp/pdfvelmora-solo-ver-")));
        for (const QString& folder : {cache.path() + QStringLiteral("/palvex_pdf/tmp"), kept}) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u) << folder.toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(kept));

    // A private folder open to others is not used.
    ASSERT_EQ(::chmod(QFile::encodeName(cache.path() + QStringLiteral("/palvex_pdf/tmp")).constData(), 0777), 0);
    // Finding the folder open to others does not throw: privateTempRoot() answers with a place
    // outside the cache instead.
    EXPECT_FALSE(privateTempRoot().startsWith(cache.path()));
    qunsetenv("XDG_CACHE_HOME");
}

// A child process that makes what a run leaves in the private root and then waits to be killed:
// what it held is its own, never shared with the test that forked it.
struct ChildRun {
    pid_t pid = -1;

    // Forks, runs the body in the child and returns in the parent only after the child has written
    // its byte. Once the constructor is done, whatever the body creates is therefore in place. The
    // child never leaves this constructor, so neither the test's destructors nor its later checks
    // run twice.
    template <typename F> explicit ChildRun(F body)
    {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid = ::fork();
        if (pid == 0) {
            // A child stuck on a lock another thread held at the fork ends itself.
            ::alarm(30);
            ::close(ready[0]);
            body();
            const char done = 1;
            (void)!::write(ready[1], &done, 1);
            // The child stays here holding what the body made, until kill() or the alarm ends it.
            // The alarm is still running, so a child whose test stops before kill() is gone 30
            // seconds after the fork.
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char done = 0;
        // The parent has closed its own writing end by now, so a child that dies early makes this
        // read return 0 and fail the check instead of blocking for ever.
        EXPECT_EQ(::read(ready[0], &done, 1), 1);
        ::close(ready[0]);
    }
    // SIGKILL cannot be caught, so no destructor tidies up and the files stay as a crash would
    // leave them. waitpid() then holds the caller until the process has really ended, so that a
    // sweep right after it does not meet a holder still on its way out.
    void kill() const
    {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

TEST(PrivateTemp, ASweepRemovesOnlyWhatNoLiveProgramHolds)
{
    app::testing::TempFolder root;
    const auto at = [&root](const char* name) { return root.file(QLatin1String(name)); };
    // The live run's copy (held by the child), loose left-overs, and entries of other names.
    QString held;
    // The child picks the folder's name after the fork, in memory the parent does not see, so the
    // path has to come back through a pipe of its own.
    int paths[2];
    ASSERT_EQ(::pipe(paths), 0);
    const ChildRun live([&] {
        // Static, so that the folder is still held after the body returns; a local object would be
        // destroyed there and remove it.
        static std::unique_ptr<PrivateTempDir> dir;
        dir = std::make_unique<PrivateTempDir>(root.path(), QStringLiteral("pdf-velmora-vault-share-"));
        app::testing::writeFile(dir->filePath(QStringLiteral("copia.pdf")), "%PDF-1.7");
        const QByteArray path = QFile::encodeName(dir->path());
        (void)!::write(paths[1], path.constData(), static_cast<size_t>(path.size()));
        ::close(paths[1]);
    });
    ::close(paths[1]);
    char buffer[4096];
    // The child wrote the path before it reported ready, so it is already waiting in the pipe and
    // one read is enough.
    const ssize_t length = ::read(paths[0], buffer, sizeof buffer);
    ::close(paths[0]);
    ASSERT_GT(length, 0);
    held = QFile::decodeName(QByteArray(buffer, length));
    QDir().mkpath(at("pdf-velmora-vault-share-abandoned/inner"));
    app::testing::writeFile(at("pdf-velmora-vault-share-abandoned/inner/copia.pdf"), "x");
    app::testing::writeFile(at("pdf-velmora-mail-share-loose"), "x");
    QDir().mkpath(at("elsewhere"));
    app::testing::writeFile(at("elsewhere/keep.pdf"), "x");
    // The link has a name the sweep looks for, but its target does not, so the sweep must take the
    // link and leave the folder behind it.
    ASSERT_EQ(::symlink(QFile::encodeName(at("elsewhere")).constData(), QFile::encodeName(at("pdf-velmora-vault-share-link")).constData()), 0);
    QDir().mkpath(at("other-folder"));

    const QStringList prefixes{QStringLiteral("pdf-velmora-vault-share-"), QStringLiteral("pdf-velmora-mail-share-")};
    sweepAbandonedTempDirs(root.path(), prefixes);
    // QDir::System lists broken links as well, so one that the sweep left behind would not go
    // unseen.
    QStringList left = QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("elsewhere"), QStringLiteral("other-folder"), QFileInfo(held).fileName()}));
    // A link is removed, never followed.
    EXPECT_TRUE(QFile::exists(at("elsewhere/keep.pdf")));
    EXPECT_TRUE(QFile::exists(held + QStringLiteral("/copia.pdf")));

    // Once its program is gone, nothing holds it any more.
    live.kill();
    sweepAbandonedTempDirs(root.path(), prefixes);
    EXPECT_FALSE(QFileInfo::exists(held));
}

TEST(PrivateTemp, AStagingFileOfARunThatDiedIsRemovedByTheNextSweep)
{
    app::testing::TempFolder cache;
    app::testing::TempFolder chosen;
    const QString output = chosen.file(QStringLiteral("copia.pdf"));
    // This name looks like that of a staging file, but no run recorded it. It must outlive the
    // sweep, which shows that the name alone is no ground for removal.
    const QString bystander = chosen.file(QStringLiteral("informe.pdf.partial-1-2"));
    app::testing::writeFile(bystander, "someone else's");
    const ChildRun dying([&] {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
        static std::unique_ptr<DurableFile::Staged> staged;
        static std::unique_ptr<PendingStagingFile> pending;
        staged = std::make_unique<DurableFile::Staged>(DurableFile::Staged::beside(output));
        // The file is recorded before anything is written to it, so a run that dies halfway
        // through the copy has already left a record for the next sweep.
        pending = std::make_unique<PendingStagingFile>(staged->path());
        staged->write("half a copy");
        // Work folders beside the output, recorded the same way: a private one goes with the
        // dead run; one open to others is not this program's own and stays.
        static std::unique_ptr<PendingStagingFile> work;
        static std::unique_ptr<PendingStagingFile> shared;
        ::mkdir(QFile::encodeName(chosen.file(QStringLiteral(".work"))).constData(), 0700);
        // The work folder is given a file so that the sweep has to remove a folder with its
        // contents, not just an empty one.
        app::testing::writeFile(chosen.file(QStringLiteral(".work/document.docx")), "the document");
        work = std::make_unique<PendingStagingFile>(chosen.file(QStringLiteral(".work")));
        ::mkdir(QFile::encodeName(chosen.file(QStringLiteral("shared"))).constData(), 0700);
        ::chmod(QFile::encodeName(chosen.file(QStringLiteral("shared"))).constData(), 0755);
        shared = std::make_unique<PendingStagingFile>(chosen.file(QStringLiteral("shared")));
        // Files recorded by other names: a private one (a preview's ready file) goes; one open to
        // others stays.
        static std::unique_ptr<PendingStagingFile> ready;
        static std::unique_ptr<PendingStagingFile> open;
        writePrivateCopy(chosen.file(QStringLiteral(".ready.pdf")), "the rendered document");
        ready = std::make_unique<PendingStagingFile>(chosen.file(QStringLiteral(".ready.pdf")));
        app::testing::writeFile(chosen.file(QStringLiteral("open.pdf")), "someone's");
        ::chmod(QFile::encodeName(chosen.file(QStringLiteral("open.pdf"))).constData(), 0644);
        open = std::make_unique<PendingStagingFile>(chosen.file(QStringLiteral("open.pdf")));
    });
    dying.kill();
    // The two are the half-written staging file and the bystander. Nothing may exist yet under the
    // output's own name.
    ASSERT_EQ(app::testing::partialFilesIn(chosen.path()).size(), 2);
    EXPECT_FALSE(QFile::exists(output));
    ASSERT_TRUE(QFileInfo::exists(chosen.file(QStringLiteral(".work/document.docx"))));
    ASSERT_TRUE(QFileInfo::exists(chosen.file(QStringLiteral(".ready.pdf"))));

    // The child set this variable only in its own environment. The parent needs the same cache
    // folder, or privateTempRoot() would lead the sweep to a different place from the one holding
    // the dead run's records.
    const app::testing::ScopedEnvironment sameCache("XDG_CACHE_HOME", cache.path());
    // The sweep is given only the private root, never the chosen folder. It reaches the files
    // there through what the dead run recorded, and the run's own folder must be gone afterwards
    // too.
    sweepAbandonedTempDirs(privateTempRoot(), {QString::fromUtf16(runFolderPrefix)});
    EXPECT_EQ(app::testing::partialFilesIn(chosen.path()), QStringList{QStringLiteral("informe.pdf.partial-1-2")});
    EXPECT_FALSE(QFileInfo::exists(chosen.file(QStringLiteral(".work"))));
    EXPECT_TRUE(QFileInfo::exists(chosen.file(QStringLiteral("shared"))));
    EXPECT_FALSE(QFileInfo::exists(chosen.file(QStringLiteral(".ready.pdf"))));
    EXPECT_EQ(app::testing::readFile(chosen.file(QStringLiteral("open.pdf"))), "someone's");
    EXPECT_TRUE(QDir(privateTempRoot()).entryList({QString::fromUtf16(runFolderPrefix) + QLatin1Char('*')}, QDir::Dirs).isEmpty());
}

TEST(PrivateTemp, VaultCopiesGoToThePrivateRuntimeFolderWhenThereIsOne)
{
    app::testing::TempFolder runtime;
    app::testing::TempFolder cache;
    const app::testing::ScopedEnvironment ownCache("XDG_CACHE_HOME", cache.path());
    // Held in an optional so that the setting can be dropped midway, before the last check sets
    // the variable anew.
    std::optional<app::testing::ScopedEnvironment> ownRuntime(std::in_place, "XDG_RUNTIME_DIR", runtime.path());
    EXPECT_EQ(privateRuntimeRoot(), runtime.path() + QStringLiteral("/palvex_pdf"));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(privateRuntimeRoot()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    writePrivateCopy(privateRuntimeRoot() + QStringLiteral("/copy.pdf"), "%PDF-1.7");
    ASSERT_EQ(::lstat(QFile::encodeName(privateRuntimeRoot() + QStringLiteral("/copy.pdf")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A private copy is only ever created: a path that already exists is refused and not
    // overwritten.
    EXPECT_THROW(writePrivateCopy(privateRuntimeRoot() + QStringLiteral("/copy.pdf"), "again"), FileSystemException);
    // A runtime folder open to others is refused, not used.
    ASSERT_EQ(::chmod(QFile::encodeName(privateRuntimeRoot()).constData(), 0755), 0);
    EXPECT_THROW((void)privateRuntimeRoot(), FileSystemException);
    ownRuntime.reset();
    // With no runtime folder to use, the two roots are the same. This differs from a folder that
    // exists but is open to others, where the call throws and does not fall back.
    const app::testing::ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", QString());
    EXPECT_EQ(privateRuntimeRoot(), privateTempRoot());
}

TEST(PrivateTemp, RemovalReportsItsOwnFirstFailureOnEveryThread)
{
    app::testing::TempFolder root;
    const auto open = [](const QString& path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); };
    open(root.path(), 0777);
    // Each tree holds one folder that cannot be emptied; removals run side by side on threads.
    std::vector<QString> trees;
    for (int n = 0; n < 8; ++n) {
        const QString tree = root.file(QStringLiteral("tree-%1").arg(n));
        QDir().mkpath(tree + QStringLiteral("/locked"));
        app::testing::writeFile(tree + QStringLiteral("/locked/stays"), "x");
        app::testing::writeFile(tree + QStringLiteral("/goes"), "x");
        open(tree, 0777);
        // The folder is closed only after its file is inside. Removing an entry needs write
        // permission on the folder that holds it, so "stays" cannot be removed, while "goes" can,
        // its tree being open to all.
        open(tree + QStringLiteral("/locked"), 0555);
        trees.push_back(tree);
    }
    // Sized before the threads start, with one slot for each, so every thread writes to its own
    // element and no lock is needed.
    std::vector<QString> reported(trees.size());
    {
        // Permissions bind root only once it gives up its effective id.
        const bool dropped = ::geteuid() == 0 && ::seteuid(65534) == 0;
        std::vector<std::thread> threads;
        for (std::size_t n = 0; n < trees.size(); ++n) {
            threads.emplace_back([&, n] {
                try {
                    removeTree(trees[n]);
                } catch (const FileSystemException& e) {
                    reported[n] = e.path();
                }
            });
        }
        // All threads must be joined before the effective id is raised again; a removal still
        // running would otherwise do so as root, for which the closed folder is no obstacle.
        for (std::thread& thread : threads) {
            thread.join();
        }
        if (dropped) {
            ASSERT_EQ(::seteuid(0), 0);
        }
    }
    for (std::size_t n = 0; n < trees.size(); ++n) {
        // The error names the file that could not be removed, not the folder or the tree around
        // it, and names the one from the thread's own tree. "goes" must be gone as well, so one
        // failure does not stop the rest of the removal.
        EXPECT_EQ(reported[n], trees[n] + QStringLiteral("/locked/stays"));
        EXPECT_FALSE(QFile::exists(trees[n] + QStringLiteral("/goes")));
        open(trees[n] + QStringLiteral("/locked"), 0700);
    }
    removeTree(root.file(QStringLiteral("tree-0")));
    EXPECT_FALSE(QFileInfo::exists(root.file(QStringLiteral("tree-0"))));
    // A path that does not exist is no error; an exception here would fail the test.
    removeTree(root.file(QStringLiteral("never-was")));
}

TEST(PosixFile, ListingNamesEveryKindOfEntryWithoutFollowingLinks)
{
    app::testing::TempFolder folder;
    const auto at = [&folder](const char* name) { return QFile::encodeName(QDir(folder.path()).filePath(QLatin1String(name))); };
    QFile file(QString::fromLocal8Bit(at("file.pdf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_EQ(::mkdir(at("folder").constData(), 0700), 0);
    ASSERT_EQ(::symlink(at("folder").constData(), at("link-to-folder").constData()), 0);
    // The target is never created, so a listing that asked about the target and not the link
    // itself would find nothing.
    ASSERT_EQ(::symlink(at("gone").constData(), at("dangling").constData()), 0);
    ASSERT_EQ(::mkfifo(at("pipe").constData(), 0600), 0);

    // The order in which a folder is listed is not fixed, so the entries are compared as a map by
    // name.
    std::map<QString, posix::FileType> listed;
    for (const posix::FolderEntry& entry : posix::listFolder(folder.path())) {
        listed.emplace(entry.name, entry.type);
    }
    const std::map<QString, posix::FileType> expected = {
        {QStringLiteral("file.pdf"), posix::FileType::regular},      {QStringLiteral("folder"), posix::FileType::directory},
        {QStringLiteral("link-to-folder"), posix::FileType::symlink}, {QStringLiteral("dangling"), posix::FileType::symlink},
        {QStringLiteral("pipe"), posix::FileType::other},
    };
    EXPECT_EQ(listed, expected);
    // A path that names a plain file must throw, not come back as an empty listing.
    EXPECT_THROW((void)posix::listFolder(QString::fromLocal8Bit(at("file.pdf"))), std::exception);
}

} // namespace
