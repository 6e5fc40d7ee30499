/*
 * Parses, checks and writes the vault's device record, its portable PIN part and the pair of
 * records held during a PIN change. DeviceRecord::fromJson is the gate for all three: the portable
 * parser adds placeholder device fields and passes its text through it, and the pending change
 * passes each embedded text. Writing runs the other way, with the device record's JSON built on
 * top of the portable one. Updates leave the record alone and return a changed copy, which the
 * caller has to store.
 */
#include "palvex_pdf/vault/device_record.h"

#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/data/library_name_rules.h"
#include "palvex_pdf/vault/vault_exceptions.h"

#include <QUrl>

#include <array>
#include <chrono>

namespace app::detail {
namespace {

// The range of instants the record's writers can represent (±100,000,000 days).
constexpr std::int64_t maxAbsMilliseconds = 8'640'000'000'000'000;

const OrderedJson* member(const OrderedJson& object, const char* key)
{
    // Null means that the key is absent; a JSON null comes back as a value, so callers that treat
    // both alike must test for both. The pointer refers into `object` and is good only while that
    // object lives unchanged.
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString requiredText(const OrderedJson& object, const char* key)
{
    const OrderedJson* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        throwVaultCorrupt();
    }
    return jsonString(*value);
}

// Absent and null are both nothing.
std::optional<QString> nullableText(const OrderedJson& object, const char* key)
{
    const OrderedJson* value = member(object, key);
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throwVaultCorrupt();
    }
    return jsonString(*value);
}

// The bytes of Base64 text that must decode to `length` bytes, else the record is corrupt.
// Stored records may leave the padding out.
SecureBytes base64OfLength(const auto& text, std::size_t length)
{
    // The length is checked after decoding because the same bytes have two spellings: 16 bytes are
    // 24 characters with padding and 22 without.
    std::optional<SecureBytes> bytes = SecureBytes::fromBase64(text, SecureBytes::Base64Padding::optional);
    if (!bytes || bytes->size() != length) {
        throwVaultCorrupt();
    }
    return std::move(*bytes);
}

// A secret member decoded straight from the parsed text, which the caller wipes.
SecureBytes secretOfLength(const OrderedJson& object, const char* key, std::size_t length)
{
    const OrderedJson* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        throwVaultCorrupt();
    }
    // Views the string inside the parsed JSON, so no QString copy of the secret is made on the
    // way, as requiredText would make one.
    return base64OfLength(QByteArrayView(value->get_ref<const std::string&>()), length);
}

std::string base64Text(const SecureBytes& bytes)
{
    const SecureBytes text = bytes.toBase64();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// The text of an object whose strings hold secrets; they are wiped once it is written.
SecureBytes secretJsonText(OrderedJson& json)
{
    // Set up before the text is built, so the strings are wiped even if writing throws. The
    // caller's `json` is spent afterwards.
    const JsonWipedOnExit wiped(json);
    return toSecureJsonText(json);
}

bool isControl(char16_t c) { return c <= 0x1F || c == 0x7F; }

// A path segment or user id that cannot name another place: not empty, ".", ".." and no
// separator or control character.
bool isPlainSegment(const QString& text)
{
    return !text.isEmpty() && text != QLatin1String(".") && text != QLatin1String("..") &&
           std::none_of(text.begin(), text.end(), [](QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\') || isControl(c.unicode()); });
}

[[noreturn]] void invalidUrl() { throw FormatException(QStringLiteral("Dirección de Nextcloud no válida.")); }

std::optional<DateTime> lockOutAfter(int failures, const DateTime& now)
{
    static constexpr std::array<std::int64_t, 4> seconds = {30, 120, 600, 3600};
    if (failures < 5) {
        return std::nullopt;
    }
    // `failures` counts the attempt just made and is at least 5 here, so the index cannot be
    // negative. The fifth failure locks for 30 s, the sixth for 120 s, the seventh for 600 s; from
    // the eighth on the index stays at 3, which is 3600 s.
    const std::int64_t lockSeconds = seconds[static_cast<std::size_t>(std::min(failures - 5, 3))];
    // Kept to whole milliseconds, the precision the record is stored with, so that the instant
    // unlock reports now is the one it reads back later.
    const std::int64_t millis = now.millisecondsSinceEpoch() + lockSeconds * 1000;
    return DateTime::fromMicrosecondsSinceEpoch(millis * 1000, true);
}

} // namespace

bool isVaultDocumentStoreName(const QString& name)
{
    static const QString prefix = QStringLiteral("documents-v2-");
    return name == QLatin1String("documents") ||
           (name.startsWith(prefix) && library_names::isLowerHex(QStringView(name).mid(prefix.size()), 32));
}

QString checkedVaultUserId(const QString& userId)
{
    if (!isPlainSegment(userId)) {
        throw FormatException(QStringLiteral("Cuenta de Nextcloud no válida."));
    }
    return userId;
}

QString checkedVaultInstanceUrl(const QString& url)
{
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    // `colon <= 0` refuses both a missing colon and an empty scheme. The scheme is compared
    // without regard to case, and the result is written with a lower-case "https".
    if (colon <= 0 || url.left(colon).compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
        !QStringView(url).mid(colon + 1).startsWith(QLatin1String("//"))) {
        invalidUrl();
    }
    if (url.contains(QLatin1Char('?')) || url.contains(QLatin1Char('#'))) {
        invalidUrl();
    }
    const qsizetype authorityStart = colon + 3;
    qsizetype pathStart = url.indexOf(QLatin1Char('/'), authorityStart);
    // Without a slash the path is empty, and the segment loop below adds nothing.
    if (pathStart < 0) {
        pathStart = url.size();
    }
    const QString authority = url.mid(authorityStart, pathStart - authorityStart);
    if (authority.contains(QLatin1Char('@'))) {
        invalidUrl();
    }
    const QUrl parsed(QStringLiteral("https://") + authority, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty() || !parsed.userInfo().isEmpty()) {
        invalidUrl();
    }
    // The authority is written from its parsed, fully encoded form, whereas the path segments
    // below keep their raw spelling.
    QString normalised = QStringLiteral("https://") + parsed.authority(QUrl::FullyEncoded);
    const QString rawPath = url.mid(pathStart);
    for (const QString& raw : rawPath.split(QLatin1Char('/'))) {
        if (raw.isEmpty()) {
            continue;
        }
        // A segment is judged decoded but kept raw. "%2e%2e" decodes to ".." and "a%2Fb" to a text
        // with a separator, so both are refused; "a%20b" passes and stays as written, while a
        // literal blank is refused by the test on the raw text.
        const QString segment = QUrl::fromPercentEncoding(raw.toUtf8());
        if (!isPlainSegment(segment) || std::any_of(raw.begin(), raw.end(), [](QChar c) { return isControl(c.unicode()) || c == QLatin1Char(' '); })) {
            invalidUrl();
        }
        normalised += QLatin1Char('/') + raw;
    }
    // The path has not been through the URL parser yet, so the whole address is parsed strictly
    // once more to refuse what the segment checks do not look for.
    if (!QUrl(normalised, QUrl::StrictMode).isValid()) {
        invalidUrl();
    }
    return normalised;
}

DeviceRecord DeviceRecord::fromJson(QByteArrayView text)
{
    OrderedJson json;
    // Stands before the try block so that it covers the parse and each way out after it: until
    // then `json` holds the pepper and the wrapped key as Base64 text.
    const JsonWipedOnExit wiped(json);
    try {
        // Counted in UTF-16 units rather than bytes, the measure QString::size() gives for the
        // portable record, and tested before any parsing is done.
        if (utf16Length(text) > maxJsonLength) {
            throwVaultCorrupt();
        }
        json = parseStrictJson(text);
        // A root that is not an object gives a null version, so it fails in the same test as a
        // missing version.
        const OrderedJson* version = json.is_object() ? member(json, "version") : nullptr;
        if (version == nullptr || jsonInteger(*version) != 1) {
            throwVaultCorrupt();
        }
        DeviceRecord record;
        record.vaultId = requiredText(json, "vaultId");
        if (!library_names::isLowerHex(record.vaultId, 32)) {
            throwVaultCorrupt();
        }
        // An absent format keeps the default of four digits, which is how toOrderedJson writes it.
        // An unknown name is refused, not taken for the default.
        if (const std::optional<QString> format = nullableText(json, "pinFormat")) {
            const std::optional<VaultPinFormat> known = VaultPinFormat::fromName(*format);
            if (!known) {
                throwVaultCorrupt();
            }
            record.pinFormat = *known;
        }
        // The salt stays as text: decoding only proves its length, and it is written back exactly
        // as it was read, with or without padding.
        record.salt = requiredText(json, "salt");
        (void)base64OfLength(QStringView(record.salt), 16);
        record.pepper = secretOfLength(json, "pepper", 32);
        record.wrappedKey = secretOfLength(json, "wrappedKey", 64);
        record.masterKeyDigest = requiredText(json, "masterKeyDigest");
        if (!library_names::isLowerHex(record.masterKeyDigest, 64)) {
            throwVaultCorrupt();
        }
        const OrderedJson* failures = member(json, "failures");
        const std::optional<std::int64_t> count = failures ? jsonInteger(*failures) : std::nullopt;
        // A missing counter and one that is not an integer both arrive as nullopt. The range test
        // has to precede the narrowing to int below.
        if (!count || *count < 0 || *count > maxFailures) {
            throwVaultCorrupt();
        }
        record.failures = static_cast<int>(*count);
        const OrderedJson* joined = member(json, "joinedFromPairing");
        if (joined == nullptr || !joined->is_boolean()) {
            throwVaultCorrupt();
        }
        record.joinedFromPairing = joined->get<bool>();
        const std::optional<QString> url = nullableText(json, "pairedInstanceUrl");
        const std::optional<QString> user = nullableText(json, "pairedUserId");
        // Address and user id come as a pair or not at all, and a vault joined from pairing must
        // have them. The pair without the joined mark is allowed, since withCloudBinding produces
        // it.
        if (url.has_value() != user.has_value() || (record.joinedFromPairing && !url)) {
            throwVaultCorrupt();
        }
        if (const std::optional<QString> store = nullableText(json, "documentStore")) {
            if (!isVaultDocumentStoreName(*store)) {
                throwVaultCorrupt();
            }
            record.documentStore = *store;
        }
        if (const OrderedJson* lockedUntil = member(json, "lockedUntil"); lockedUntil != nullptr && !lockedUntil->is_null()) {
            const std::optional<std::int64_t> millis = jsonInteger(*lockedUntil);
            // The bound also keeps the multiplication below within 64 bits: 8.64e15 ms times 1000
            // is 8.64e18, under the limit of about 9.22e18.
            if (!millis || *millis > maxAbsMilliseconds || *millis < -maxAbsMilliseconds) {
                throwVaultCorrupt();
            }
            record.lockedUntil = DateTime::fromMicrosecondsSinceEpoch(*millis * 1000, true);
        }
        if (url) {
            // The address is kept in its normalised form, so a record can be written back with a
            // different address text than it was read with. A failed check ends in the last
            // handler, as corruption.
            record.pairedInstanceUrl = checkedVaultInstanceUrl(*url);
            record.pairedUserId = checkedVaultUserId(*user);
        }
        return record;
    } catch (const VaultCorruptException&) {
        throw;
    } catch (const std::exception&) {
        throwVaultCorrupt();
    }
}

SecureBytes DeviceRecord::toJson() const
{
    const auto textOrNull = [](const std::optional<QString>& value) { return value ? OrderedJson(value->toStdString()) : OrderedJson(nullptr); };
    // The portable PIN record's keys come first, in its order.
    OrderedJson json = PortablePinRecord::fromDeviceRecord(*this).toOrderedJson();
    // These keys follow the portable ones. Absent optional values are written as null instead of
    // being left out, so the number of keys varies only with "pinFormat".
    json["failures"] = failures;
    json["joinedFromPairing"] = joinedFromPairing;
    json["pairedInstanceUrl"] = textOrNull(pairedInstanceUrl);
    json["pairedUserId"] = textOrNull(pairedUserId);
    json["documentStore"] = documentStore.toStdString();
    json["lockedUntil"] = lockedUntil ? OrderedJson(lockedUntil->millisecondsSinceEpoch()) : OrderedJson(nullptr);
    return secretJsonText(json);
}

DeviceRecord DeviceRecord::withFailure(const DateTime& now) const
{
    DeviceRecord next = *this;
    // Saturates: a counter past the stored maximum would write a record no reader accepts,
    // locking the vault out for good.
    next.failures = std::min(failures + 1, maxFailures);
    // Reckoned afresh from `now` at each failure: an earlier end is replaced, and below five
    // failures it is cleared.
    next.lockedUntil = lockOutAfter(failures + 1, now);
    return next;
}

DeviceRecord DeviceRecord::withSuccessfulUnlock() const
{
    DeviceRecord next = *this;
    // Counter and lock-out are cleared together. With a counter left at 7, the next wrong PIN
    // would be the eighth and lock entry for an hour.
    next.failures = 0;
    next.lockedUntil.reset();
    return next;
}

DeviceRecord DeviceRecord::copyWith(SecureBytes newWrappedKey) const
{
    DeviceRecord next = *this;
    next.wrappedKey = std::move(newWrappedKey);
    return next;
}

// The values are stored without a check here, and one that fails the checks would make fromJson
// refuse the whole record at the next read.
DeviceRecord DeviceRecord::withCloudBinding(QString instanceUrl, QString userId) const
{
    DeviceRecord next = *this;
    next.pairedInstanceUrl = std::move(instanceUrl);
    next.pairedUserId = std::move(userId);
    return next;
}

PortablePinRecord PortablePinRecord::fromJson(const QString& text)
{
    if (text.size() > maxJsonLength) {
        throwVaultCorrupt();
    }
    OrderedJson json;
    const JsonWipedOnExit wiped(json);
    try {
        json = parseStrictJson(text.toUtf8());
    } catch (const std::exception&) {
        throwVaultCorrupt();
    }
    const OrderedJson* version = json.is_object() ? member(json, "version") : nullptr;
    // Six keys are the version, vault id, salt, pepper, wrapped key and digest; the seventh is the
    // PIN format. They are counted here because the placeholders below add four more.
    if (version == nullptr || (json.size() != 6 && json.size() != 7) || jsonInteger(*version) != 1) {
        throwVaultCorrupt();
    }
    // The device record's parser checks every portable value; these placeholders only satisfy
    // its rule that a record joined from pairing names a binding (a reserved domain that never
    // resolves), and are dropped again.
    json["failures"] = 0;
    json["joinedFromPairing"] = true;
    json["pairedInstanceUrl"] = "https://placeholder.invalid";
    json["pairedUserId"] = "placeholder";
    // The text lives in a temporary that lasts to the end of this expression, so the view stays
    // valid during the parse. Only the portable fields are then copied out, which drops the
    // placeholders.
    return fromDeviceRecord(DeviceRecord::fromJson(toSecureJsonText(json).view()));
}

PortablePinRecord PortablePinRecord::fromDeviceRecord(const DeviceRecord& record)
{
    // Values are matched to fields by position. Three of them are QStrings and two are secret
    // bytes, so a changed order here or in the struct would still compile and mix them up.
    return {record.vaultId, record.pinFormat, record.salt, record.pepper, record.wrappedKey, record.masterKeyDigest};
}

DeviceRecord PortablePinRecord::toDeviceRecord(QString instanceUrl, QString userId) const
{
    // Starting from an empty record gives the default counter, lock-out and document store.
    // withPinOf carries neither the vault id nor the digest, so both are set separately.
    DeviceRecord record = withPinOf(DeviceRecord{});
    record.vaultId = vaultId;
    record.masterKeyDigest = masterKeyDigest;
    record.joinedFromPairing = true;
    record.pairedInstanceUrl = std::move(instanceUrl);
    record.pairedUserId = std::move(userId);
    return record;
}

OrderedJson PortablePinRecord::toOrderedJson() const
{
    OrderedJson json = OrderedJson::object();
    json["version"] = 1;
    json["vaultId"] = vaultId.toStdString();
    // Left out for four digits, which gives the 6 entries fromJson counts; another format makes 7.
    if (pinFormat != VaultPinFormat::digits4) {
        json["pinFormat"] = pinFormat.name().toStdString();
    }
    json["salt"] = salt.toStdString();
    json["pepper"] = base64Text(pepper);
    json["wrappedKey"] = base64Text(wrappedKey);
    json["masterKeyDigest"] = masterKeyDigest.toStdString();
    return json;
}

QString PortablePinRecord::toJson() const { return QString::fromUtf8(toJsonText(toOrderedJson())); }

DeviceRecord PortablePinRecord::withPinOf(const DeviceRecord& device) const
{
    // The vault id and digest of `device` stay and are not compared with this record's, so the
    // caller must know that both belong to the same vault.
    DeviceRecord next = device;
    next.pinFormat = pinFormat;
    next.salt = salt;
    next.pepper = pepper;
    next.wrappedKey = wrappedKey;
    return next;
}

PendingPinChangeRecords PendingPinChangeRecords::fromJson(QByteArrayView text)
{
    OrderedJson json = parseStrictJson(text);
    const JsonWipedOnExit wiped(json);
    if (!json.is_object()) {
        throwVaultCorrupt();
    }
    const auto record = [&json](const char* key) {
        const OrderedJson* value = member(json, key);
        if (value == nullptr || !value->is_string()) {
            throwVaultCorrupt();
        }
        return DeviceRecord::fromJson(QByteArrayView(value->get_ref<const std::string&>()));
    };
    const OrderedJson* version = member(json, "version");
    PendingPinChangeRecords records;
    // A missing or different version does not fail here but is left for the caller to judge. Both
    // records are still parsed, and either one can fail the call.
    records.versionOne = version != nullptr && jsonInteger(*version) == 1;
    records.oldRecord = record("oldRecord");
    records.newRecord = record("newRecord");
    return records;
}

SecureBytes PendingPinChangeRecords::toJson(QByteArrayView oldText, QByteArrayView newText)
{
    OrderedJson json = OrderedJson::object();
    json["version"] = 1;
    // The texts are embedded as given, without parsing, so malformed ones show only in fromJson.
    // The length is passed because a view need not end in a null character.
    json["oldRecord"] = std::string(oldText.data(), static_cast<std::size_t>(oldText.size()));
    json["newRecord"] = std::string(newText.data(), static_cast<std::size_t>(newText.size()));
    return secretJsonText(json);
}

} // namespace app::detail
