// Guards the device record: its JSON is shared with other devices and the account's key escrow,
// so the bytes written are fixed, and a damaged record must be refused (never half-read), while
// the lock-out after wrong PINs grows and never runs past what the reader accepts.
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault/device_record.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "support/secure_text.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using detail::DeviceRecord;
using testing::textOf;

// The salt stays in the record as base64 text, while pepper and wrappedKey are decoded to bytes.
// Padding and length matter to the damage cases, which cut at fixed positions: the salt is 24
// characters ending in two pads, so left(23) leaves a single one, and the pepper is 44 characters
// ending in one, so left(42) plus "==" stands for 31 bytes instead of 32.
const QString salt = QStringLiteral("QEFCQ0RFRkdISUpLTE1OTw==");
const QString pepper = QStringLiteral("gIGCg4SFhoeIiYqLjI2Oj5CRkpOUlZaXmJmam5ydnp8=");
const QString wrapped = QStringLiteral("UFZWMaChoqOkpaanqKmqq78Oq214bAb94yHnzEL5P71D0MQOtIfD4QRFHPHkI6PQQU6WTGCA1gEBZTxovRMtXw==");
const QString kDigest = QStringLiteral("630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd");

// Fields not set here keep the record's defaults, and plainTail spells out how those are written;
// a changed default shows up as a byte difference in the first test. Both base64 constants must
// stay decodable, because the decoded results are dereferenced directly.
DeviceRecord sample()
{
    DeviceRecord record;
    record.vaultId = QStringLiteral("0123456789abcdef0123456789abcdef");
    record.salt = salt;
    record.pepper = *SecureBytes::fromBase64(pepper);
    record.wrappedKey = *SecureBytes::fromBase64(wrapped);
    record.masterKeyDigest = kDigest;
    return record;
}

// Builds the expected JSON by hand instead of through the writer, so field order and spacing are
// checked too. `middle` goes between vaultId and salt and must bring its own trailing comma, or be
// empty; `tail` closes the object and must not end in one.
QString golden(const QString& middle, const QString& tail)
{
    return QStringLiteral(R"({"version":1,"vaultId":"0123456789abcdef0123456789abcdef",)") + middle + QStringLiteral(R"("salt":")") + salt +
           QStringLiteral(R"(","pepper":")") + pepper + QStringLiteral(R"(","wrappedKey":")") + wrapped + QStringLiteral(R"(","masterKeyDigest":")") +
           kDigest + QStringLiteral("\",") + tail + QLatin1Char('}');
}

// Unset optional values are written as explicit nulls, not left out. The damage cases replace
// exact pieces of this text, so rewording it can turn a replacement into a no-op and leave a valid
// record where a damaged one is expected.
const QString plainTail = QStringLiteral(R"("failures":0,"joinedFromPairing":false,"pairedInstanceUrl":null,"pairedUserId":null,"documentStore":"documents","lockedUntil":null)");

TEST(DeviceRecord, WritesTheFixedBytesAndReadsThemBack)
{
    // A four-digit record is written without any pinFormat field, hence the empty middle part;
    // only the six-digit one below names its format.
    const DeviceRecord four = sample();
    EXPECT_EQ(textOf(four.toJson()), golden({}, plainTail));
    EXPECT_EQ(DeviceRecord::fromJson(four.toJson().view()), four);

    DeviceRecord six = sample();
    six.pinFormat = VaultPinFormat::digits6;
    six.failures = 5;
    six.joinedFromPairing = true;
    six.pairedInstanceUrl = QStringLiteral("https://cloud.example.org/nc");
    six.pairedUserId = QStringLiteral("ana");
    six.documentStore = QStringLiteral("documents-v2-00112233445566778899aabbccddeeff");
    // Stored in milliseconds: 1,700,000,000,123,000 microseconds become 1700000000123 in the JSON.
    // The value is a whole number of milliseconds, so the comparison after reading back is exact.
    six.lockedUntil = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'123'000, true);
    EXPECT_EQ(textOf(six.toJson()), golden(QStringLiteral(R"("pinFormat":"digits6",)"),
                                   QStringLiteral(R"("failures":5,"joinedFromPairing":true,"pairedInstanceUrl":"https://cloud.example.org/nc",)"
                                                  R"("pairedUserId":"ana","documentStore":"documents-v2-00112233445566778899aabbccddeeff",)"
                                                  R"("lockedUntil":1700000000123)")));
    EXPECT_EQ(DeviceRecord::fromJson(six.toJson().view()), six);
}

TEST(DeviceRecord, ReadsTheTolerantFormsOfOptionalFields)
{
    // The writer omits this value, yet the reader has to accept it when it is spelled out.
    const QString explicitFour = golden(QStringLiteral(R"("pinFormat":"digits4",)"), plainTail);
    EXPECT_EQ(DeviceRecord::fromJson(explicitFour.toUtf8()).pinFormat, VaultPinFormat::digits4);
    // A null format reads as four digits and a null store as "documents", the same values a
    // default record has. plainTail is copied first because replace() changes the string it is
    // called on.
    const QString nullStore = golden(QStringLiteral(R"("pinFormat":null,)"), QString(plainTail).replace(QStringLiteral(R"("documents")"), QStringLiteral("null")));
    const DeviceRecord record = DeviceRecord::fromJson(nullStore.toUtf8());
    EXPECT_EQ(record.pinFormat, VaultPinFormat::digits4);
    EXPECT_EQ(record.documentStore, QStringLiteral("documents"));
    // Empty path segments are dropped, a trailing slash included.
    const QString doubled = golden({}, QString(plainTail)
                                           .replace(QStringLiteral(R"("pairedInstanceUrl":null)"), QStringLiteral(R"("pairedInstanceUrl":"https://h.example//a///b/")"))
                                           .replace(QStringLiteral(R"("pairedUserId":null)"), QStringLiteral(R"("pairedUserId":"u")")));
    EXPECT_EQ(DeviceRecord::fromJson(doubled.toUtf8()).pairedInstanceUrl, QStringLiteral("https://h.example/a/b"));
}

TEST(DeviceRecord, RefusesEveryDamagedForm)
{
    // Changes one piece of the otherwise valid tail, so the refusal can be put down to that piece
    // alone.
    const auto withTail = [](const char* from, const char* to) { return golden({}, QString(plainTail).replace(QLatin1String(from), QLatin1String(to))); };
    // Both arguments are raw JSON and carry their own quotes. Address and user id are set together
    // because one without the other is refused as well; each case below pairs a bad value with a
    // good partner.
    const auto bound = [&](const char* url, const char* user) {
        return golden({}, QString(plainTail)
                              .replace(QStringLiteral(R"("pairedInstanceUrl":null)"), QStringLiteral(R"("pairedInstanceUrl":)") + QLatin1String(url))
                              .replace(QStringLiteral(R"("pairedUserId":null)"), QStringLiteral(R"("pairedUserId":)") + QLatin1String(user)));
    };
    const QString valid = golden({}, plainTail);
    // `what` only labels the case in a failure report.
    struct Case {
        const char* what;
        QString text;
    };
    // Several cases sit right beside an accepted form. Trailing spaces are legal JSON, so the
    // first fails on length alone: 4,097 characters, where 4,096 pass below. The short salt is
    // well-formed base64 of 15 bytes. 2.0 is refused although its value is whole, so the reader
    // must tell how a number was written. Percent-encoded separators and control characters are
    // refused like a path that could be read in two ways.
    const Case cases[] = {
        {"4,097 characters", valid + QString(4097 - valid.size(), QLatin1Char(' '))},
        {"not JSON", QStringLiteral("{")},
        {"version 2", QString(valid).replace(QStringLiteral(R"("version":1)"), QStringLiteral(R"("version":2)"))},
        {"upper-case vault id", QString(valid).replace(QStringLiteral("0123456789abcdef0123456789abcdef"), QStringLiteral("0123456789ABCDEF0123456789abcdef"))},
        {"unknown format", golden(QStringLiteral(R"("pinFormat":"digits5",)"), plainTail)},
        {"short salt", QString(valid).replace(salt, QStringLiteral("QEFCQ0RFRkdISUpLTE1O"))},
        {"salt with a lone pad", QString(valid).replace(salt, salt.left(23))},
        {"pepper of 31 bytes", QString(valid).replace(pepper, pepper.left(42) + QStringLiteral("=="))},
        {"pepper padded inside", QString(valid).replace(pepper, pepper.left(20) + QLatin1Char('=') + pepper.mid(21))},
        {"wrapped key in the URL alphabet", QString(valid).replace(wrapped, QLatin1Char('-') + wrapped.mid(1))},
        {"digest of 63", QString(valid).replace(kDigest, kDigest.left(63))},
        {"failures 1,000,001", withTail(R"("failures":0)", R"("failures":1000001)")},
        {"failures 2.0", withTail(R"("failures":0)", R"("failures":2.0)")},
        {"failures -1", withTail(R"("failures":0)", R"("failures":-1)")},
        {"joined as text", withTail(R"("joinedFromPairing":false)", R"("joinedFromPairing":"false")")},
        {"a lone user id", withTail(R"("pairedUserId":null)", R"("pairedUserId":"ana")")},
        {"joined without address", withTail(R"("joinedFromPairing":false)", R"("joinedFromPairing":true)")},
        {"store of 31 digits", withTail(R"("documents")", R"("documents-v2-0011223344556677889900aabbccddeef")")},
        {"store of 33 digits", withTail(R"("documents")", R"("documents-v2-00112233445566778899aabbccddeeff0")")},
        {"store in upper case", withTail(R"("documents")", R"("documents-v2-00112233445566778899AABBCCDDEEFF")")},
        {"other store name", withTail(R"("documents")", R"("docs")")},
        {"lock-out as text", withTail(R"("lockedUntil":null)", R"("lockedUntil":"1")")},
        {"lock-out out of range", withTail(R"("lockedUntil":null)", R"("lockedUntil":9000000000000000)")},
        {"http address", bound(R"("http://h.example")", R"("u")")},
        {"user information", bound(R"("https://me@h.example")", R"("u")")},
        {"query", bound(R"("https://h.example/a?x=1")", R"("u")")},
        {"fragment", bound(R"("https://h.example/a#x")", R"("u")")},
        {"no host", bound(R"("https:///a")", R"("u")")},
        {"dot-dot segment", bound(R"("https://h.example/a/../b")", R"("u")")},
        {"dot segment", bound(R"("https://h.example/./b")", R"("u")")},
        {"encoded separator", bound(R"("https://h.example/a%2Fb")", R"("u")")},
        {"encoded backslash", bound(R"("https://h.example/a%5Cb")", R"("u")")},
        {"encoded control", bound(R"("https://h.example/a%0Ab")", R"("u")")},
        {"user id ..", bound(R"("https://h.example")", R"("..")")},
        {"user id with slash", bound(R"("https://h.example")", R"("a/b")")},
        {"empty user id", bound(R"("https://h.example")", R"("")")},
    };
    // Expectations rather than assertions, so one accepted form does not hide the cases after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW((void)DeviceRecord::fromJson(c.text.toUtf8()), VaultCorruptException);
    }
    // The longest accepted text, one character below the first damage case.
    EXPECT_NO_THROW((void)DeviceRecord::fromJson((valid + QString(4096 - valid.size(), QLatin1Char(' '))).toUtf8()));
    // The limit counts characters, not the bytes of their UTF-8.
    const QString unnamed = bound(R"("https://h.example")", R"("")");
    // `unnamed` would itself be refused for its empty user id; it only measures the text around
    // the name. Filling the gap with 4096 minus that size gives exactly 4,096 characters, and
    // since each filler takes two bytes in UTF-8, the byte count is well above the limit.
    const QString wide = QString(unnamed).replace(QStringLiteral(R"("pairedUserId":"")"),
                                                  QStringLiteral(R"("pairedUserId":")") + QString(4096 - unnamed.size(), QChar(0xF1)) + QLatin1Char('"'));
    ASSERT_EQ(wide.size(), 4096);
    EXPECT_NO_THROW((void)DeviceRecord::fromJson(wide.toUtf8()));
}

// Padding may be missing altogether but not in part: the salt's bare 22 characters are read here,
// while the 23 with one pad are refused above.
TEST(DeviceRecord, ReadsBase64ValuesStoredWithoutPadding)
{
    const auto unpadded = [](const QString& value) { return QString(value).remove(QLatin1Char('=')); };
    const QString text = golden({}, plainTail).replace(salt, unpadded(salt)).replace(pepper, unpadded(pepper)).replace(wrapped, unpadded(wrapped));
    const DeviceRecord record = DeviceRecord::fromJson(text.toUtf8());
    // The salt comes back exactly as it was stored, not padded again, whereas the other two decode
    // to the same bytes as their padded forms.
    EXPECT_EQ(record.salt, unpadded(salt));
    EXPECT_EQ(record.pepper, sample().pepper);
    EXPECT_EQ(record.wrappedKey, sample().wrappedKey);
}

// Called directly, the checks throw FormatException with a Spanish message, whereas fromJson
// reports bad account values as VaultCorruptException. These texts are compared word for word.
TEST(DeviceRecord, CheckedAccountValuesCarryTheirTexts)
{
    try {
        (void)detail::checkedVaultUserId(QStringLiteral("a\\b"));
        // Reached only if nothing was thrown; FAIL returns from the test at once.
        FAIL();
    } catch (const FormatException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cuenta de Nextcloud no válida."));
    }
    try {
        (void)detail::checkedVaultInstanceUrl(QStringLiteral("https://h.example/a/.."));
        FAIL();
    } catch (const FormatException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Dirección de Nextcloud no válida."));
    }
    // An accepted address comes back normalised: host in lower case, port kept, trailing slash
    // dropped.
    EXPECT_EQ(detail::checkedVaultInstanceUrl(QStringLiteral("https://H.Example:8443/remote.php/")), QStringLiteral("https://h.example:8443/remote.php"));
}

TEST(DeviceRecord, WrongPinsLockOutLongerAndTheCounterSaturates)
{
    // The odd 456 microseconds are deliberate input: the expected lock-out drops them, because the
    // JSON holds milliseconds and a finer value would not survive the round trip below.
    const DateTime now = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'456, true);
    // Indexed by failure count minus one: four wrong PINs cost nothing, the fifth locks for 30
    // seconds, and from the eighth on the wait stays at an hour.
    const std::optional<std::int64_t> expectedSeconds[] = {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 30, 120, 600, 3600, 3600};
    DeviceRecord record = sample();
    for (int n = 1; n <= 9; ++n) {
        SCOPED_TRACE(n);
        // Each failure builds on the previous record but with the same `now`, which shows that the
        // wait runs from the current attempt and is not added to the earlier lock-out.
        record = record.withFailure(now);
        EXPECT_EQ(record.failures, n);
        const std::optional<std::int64_t> seconds = expectedSeconds[n - 1];
        // Has to be an assertion, since the lock-out is dereferenced below whenever a wait is
        // expected.
        ASSERT_EQ(record.lockedUntil.has_value(), seconds.has_value());
        if (seconds) {
            // For the fifth failure this is 1,700,000,000,000,000 + 30 × 1,000,000 =
            // 1,700,000,030,000,000.
            EXPECT_EQ(record.lockedUntil->microsecondsSinceEpoch(), 1'700'000'000'000'000 + *seconds * 1'000'000);
        }
        EXPECT_EQ(DeviceRecord::fromJson(record.toJson().view()), record);
    }
    const DeviceRecord reset = record.withSuccessfulUnlock();
    EXPECT_EQ(reset.failures, 0);
    EXPECT_FALSE(reset.lockedUntil);

    // Jumps straight to the ceiling. One more failure must leave the counter there, and the record
    // it writes must still be one the reader accepts.
    record.failures = DeviceRecord::maxFailures;
    const DeviceRecord saturated = record.withFailure(now);
    EXPECT_EQ(saturated.failures, DeviceRecord::maxFailures);
    EXPECT_NO_THROW((void)DeviceRecord::fromJson(saturated.toJson().view()));
}

} // namespace
} // namespace app
