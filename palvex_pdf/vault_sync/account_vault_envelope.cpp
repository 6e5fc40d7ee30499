/*
 * Seals a vault record and its rotation secret into a JSON envelope with AES-256-GCM, and opens
 * such an envelope again. The key is derived with HKDF from the credential and a salt stored in
 * the envelope, while the owner and vault ids enter only as authenticated data, so the opener must
 * already know them. Opening retraces sealing in reverse: check the inputs and the envelope's
 * shape, decode, derive the key, decrypt, then parse the payload strictly. Both directions build
 * the key and the authenticated data with the same helpers, which must stay in step with stored
 * envelopes.
 */
#include "palvex_pdf/vault_sync/account_vault_envelope.h"

#include "palvex_pdf/core/aes256_gcm.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/hkdf_sha256.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/data/library_name_rules.h"
#include "palvex_pdf/vault/vault_labels.h"
#include "palvex_pdf/vault_sync/account_vault_identity.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace app {
namespace {

constexpr std::size_t envelopeSaltBytes = 16;
constexpr std::size_t envelopeIdBytes = 16;
constexpr std::size_t rotationSecretBytes = 32;
// Nonce and tag around at least one byte of ciphertext, and at most the largest plaintext.
constexpr std::size_t minSealedBytes = aes256gcm::nonceBytes + 1 + aes256gcm::tagBytes;
constexpr std::size_t maxSealedBytes = aes256gcm::nonceBytes + AccountVaultEnvelopeCodec::maxPlaintextBytes + aes256gcm::tagBytes;

[[noreturn]] void invalidEnvelope() { throw FormatException(QStringLiteral("Invalid Vault envelope.")); }
[[noreturn]] void invalidPayload() { throw FormatException(QStringLiteral("Invalid Vault envelope payload.")); }

// 64 hexadecimal digits are the 32 bytes of rotationSecretBytes, two digits to a byte.
bool isRotationSecret(QStringView text) { return library_names::isLowerHex(text, 64); }

// The type test refuses 1.0, which the JSON library would compare as equal to 1.
bool isIntegerOne(const OrderedJson& value) { return value.is_number_integer() && value == 1; }

// Zeroes the buffers it watches when the operation's frame ends, whichever way it ends, and lets
// a test see each buffer zeroed before its storage is released.
class WipedOnExit {
public:
    // Keeps a reference to the observer and pointers to the buffers, so all of them must outlive
    // this object: declare it after the buffers.
    WipedOnExit(const account_vault_identity::WipeObserver& observer, std::initializer_list<SecureBytes*> secrets)
        : observer_(observer), secrets_(secrets)
    {
    }
    ~WipedOnExit()
    {
        for (SecureBytes* secret : secrets_) {
            account_vault_identity::wipeObserved(*secret, observer_);
        }
    }
    // A copy would zero the buffers when the first of the two ended, while the other's frame could
    // still be using them.
    WipedOnExit(const WipedOnExit&) = delete;
    WipedOnExit& operator=(const WipedOnExit&) = delete;

private:
    const account_vault_identity::WipeObserver& observer_;
    std::vector<SecureBytes*> secrets_;
};

std::string base64Text(std::span<const std::uint8_t> bytes)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

// The pointer leads into the object and is valid only while the object lives unchanged; null
// stands for a missing member or one that is not a string.
const std::string* textMember(const OrderedJson& object, const char* key)
{
    const OrderedJson* value = jsonMember(object, key);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Takes the result of textMember directly: a missing member, a wrong type and bad base64 all end
// as the same invalid envelope.
SecureBytes decodedEnvelopeBase64(const std::string* text)
{
    if (text == nullptr) {
        invalidEnvelope();
    }
    std::optional<SecureBytes> bytes = SecureBytes::fromBase64(QString::fromStdString(*text));
    if (!bytes) {
        invalidEnvelope();
    }
    return std::move(*bytes);
}

// The envelope's own checks, before any key is derived.
void checkEnvelopeShape(const OrderedJson& envelope)
{
    QByteArray text;
    try {
        // Serialising throws on strings that are not valid UTF-8, which is turned into the
        // ordinary envelope error.
        text = toJsonText(envelope);
    } catch (const nlohmann::json::exception&) {
        invalidEnvelope();
    }
    // The limit counts UTF-16 units, not bytes: a letter of two UTF-8 bytes counts as one.
    if (QString::fromUtf8(text).size() > AccountVaultEnvelopeCodec::maxEnvelopeCharacters || !envelope.is_object()) {
        invalidEnvelope();
    }
    // Further members are allowed here, such as the recoveryMode that the directory reads. The
    // salt and ciphertext are checked by openNow as it decodes them.
    const OrderedJson* version = jsonMember(envelope, "version");
    const std::string* id = textMember(envelope, "id");
    if (version == nullptr || !isIntegerOne(*version) || id == nullptr ||
        !library_names::isLowerHex(QString::fromStdString(*id), static_cast<qsizetype>(2 * envelopeIdBytes))) {
        invalidEnvelope();
    }
}

AccountVaultEnvelopePayload payloadOf(const SecureBytes& plaintext)
{
    OrderedJson parsed;
    try {
        parsed = parseStrictJson(plaintext.view());
    } catch (const FormatException&) {
        invalidPayload();
    }
    // Its strings hold the record and the rotation secret.
    const JsonWipedOnExit wiped(parsed);
    // Exactly three members, together with the three lookups below, leaves no room for an unknown
    // one.
    if (!parsed.is_object() || parsed.size() != 3) {
        invalidPayload();
    }
    const OrderedJson* version = jsonMember(parsed, "version");
    const std::string* record = textMember(parsed, "record");
    const std::string* rotationSecret = textMember(parsed, "rotationSecret");
    if (version == nullptr || !isIntegerOne(*version) || record == nullptr || rotationSecret == nullptr) {
        invalidPayload();
    }
    // The payload takes its own copies, because the parsed strings are wiped when this function
    // returns.
    AccountVaultEnvelopePayload payload{QString::fromStdString(*record), QString::fromStdString(*rotationSecret)};
    if (!isRotationSecret(payload.rotationSecret)) {
        invalidPayload();
    }
    return payload;
}

} // namespace

AccountVaultEnvelopeCodec::AccountVaultEnvelopeCodec() : AccountVaultEnvelopeCodec(Dependencies{}) {}

AccountVaultEnvelopeCodec::AccountVaultEnvelopeCodec(Dependencies dependencies) : dependencies_(std::move(dependencies))
{
    if (!dependencies_.random) {
        dependencies_.random = fillSecureRandom;
    }
}

QCoro::Task<OrderedJson> AccountVaultEnvelopeCodec::seal(QString ownerUserId, QString record, QString rotationSecret, const SecureBytes& credential,
                                                         QString vaultId) const
{
    // A QCoro task starts at once and nothing here suspends, so the work is finished when the call
    // returns and the credential, taken by reference, is not needed after that. The same holds for
    // open.
    co_return sealNow(ownerUserId, record, rotationSecret, credential, vaultId);
}

QCoro::Task<AccountVaultEnvelopePayload> AccountVaultEnvelopeCodec::open(OrderedJson envelope, QString ownerUserId, const SecureBytes& credential,
                                                                         QString vaultId) const
{
    co_return openNow(envelope, ownerUserId, credential, vaultId);
}

OrderedJson AccountVaultEnvelopeCodec::sealNow(const QString& ownerUserId, const QString& record, const QString& rotationSecret,
                                               const SecureBytes& credential, const QString& vaultId) const
{
    checkIdentity(ownerUserId, vaultId);
    checkCredential(credential);
    if (!isRotationSecret(rotationSecret)) {
        throw FormatException(QStringLiteral("Invalid Vault rotation secret."));
    }
    // Declared empty ahead of the guard, so that it watches them from the start and ends before
    // they do. Later steps assign into these same objects, and an exception from any step still
    // wipes what was filled.
    SecureBytes plaintext;
    SecureBytes key;
    const WipedOnExit wiped(dependencies_.wiped, {&plaintext, &key});
    {
        // The inner scope wipes the JSON copy of the secrets as soon as its text exists, before
        // any encryption starts.
        OrderedJson object = OrderedJson::object();
        const JsonWipedOnExit objectWiped(object);
        object["version"] = 1;
        object["record"] = record.toStdString();
        object["rotationSecret"] = rotationSecret.toStdString();
        plaintext = toSecureJsonText(object);
    }
    // The limit applies to the serialised text, so member names, the rotation secret and JSON
    // escapes count too: a record slightly shorter than maxPlaintextBytes can still be refused.
    if (plaintext.empty() || plaintext.size() > maxPlaintextBytes) {
        throw FormatException(QStringLiteral("Invalid portable Vault record size."));
    }
    // A new salt gives each envelope its own key, even when the same credential seals many of
    // them.
    const SecureBytes salt = randomBytes(envelopeSaltBytes);
    const SecureBytes nonce = randomBytes(aes256gcm::nonceBytes);
    key = deriveEnvelopeKey(credential, salt);

    // The layout is nonce, ciphertext, tag. GCM keeps the length, so 100 bytes of plaintext take
    // 100 bytes between the other two.
    std::vector<std::uint8_t> sealed(aes256gcm::nonceBytes + plaintext.size() + aes256gcm::tagBytes);
    std::copy(nonce.data(), nonce.data() + nonce.size(), sealed.begin());
    aes256gcm::seal(key.span(), nonce.span(), aad(ownerUserId, vaultId), plaintext.span(), std::span(sealed).subspan(aes256gcm::nonceBytes));

    // Drawn at random rather than derived from the content, so sealing the same record twice gives
    // envelopes with different ids.
    const SecureBytes id = randomBytes(envelopeIdBytes);
    OrderedJson envelope = OrderedJson::object();
    envelope["version"] = 1;
    envelope["id"] = account_vault_identity::lowerHex(id.span()).toStdString();
    envelope["salt"] = base64Text(salt.span());
    envelope["ciphertext"] = base64Text(sealed);
    return envelope;
}

AccountVaultEnvelopePayload AccountVaultEnvelopeCodec::openNow(const OrderedJson& envelope, const QString& ownerUserId,
                                                               const SecureBytes& credential, const QString& vaultId) const
{
    checkIdentity(ownerUserId, vaultId);
    checkCredential(credential);
    checkEnvelopeShape(envelope);
    const SecureBytes salt = decodedEnvelopeBase64(textMember(envelope, "salt"));
    const SecureBytes sealed = decodedEnvelopeBase64(textMember(envelope, "ciphertext"));
    // The lower bound also guarantees that the split below finds a whole nonce, a tag and at least
    // one byte between them.
    if (salt.size() != envelopeSaltBytes || sealed.size() < minSealedBytes || sealed.size() > maxSealedBytes) {
        invalidEnvelope();
    }
    SecureBytes key;
    SecureBytes plaintext;
    const WipedOnExit wiped(dependencies_.wiped, {&plaintext, &key});
    key = deriveEnvelopeKey(credential, salt);
    // Authentication succeeds only with the credential, salt, owner and vault used at sealing; an
    // envelope moved to another account or vault does not open.
    plaintext = aes256gcm::open(key.span(), sealed.span().first(aes256gcm::nonceBytes), aad(ownerUserId, vaultId),
                                sealed.span().subspan(aes256gcm::nonceBytes));
    return payloadOf(plaintext);
}

QString AccountVaultEnvelopeCodec::generateRotationSecret() const
{
    const SecureBytes secret = randomBytes(rotationSecretBytes);
    return account_vault_identity::lowerHex(secret.span());
}

QString AccountVaultEnvelopeCodec::rotationSecretHash(const QString& rotationSecret)
{
    const std::optional<SecureBytes> secret =
        isRotationSecret(rotationSecret) ? account_vault_identity::fromLowerHex(rotationSecret, rotationSecretBytes) : std::nullopt;
    if (!secret) {
        throw FormatException(QStringLiteral("Invalid Vault rotation secret."));
    }
    // The digest covers the 32 decoded bytes, not the 64-character text, which would hash to a
    // different value.
    return Sha256::hexOf(secret->view());
}

void AccountVaultEnvelopeCodec::checkIdentity(const QString& ownerUserId, const QString& vaultId)
{
    if (!account_vault_identity::isOwnerUserId(ownerUserId) || !account_vault_identity::isVaultId(vaultId)) {
        throw FormatException(QStringLiteral("Invalid Vault identity."));
    }
}

void AccountVaultEnvelopeCodec::checkCredential(const SecureBytes& credential)
{
    if (credential.size() != credentialBytes) {
        throw FormatException(QStringLiteral("Invalid Vault credential."));
    }
}

QByteArray AccountVaultEnvelopeCodec::aad(const QString& ownerUserId, const QString& vaultId)
{
    // None of this is stored in the envelope. Changing the label, the order or the separator would
    // leave existing envelopes impossible to open.
    return QByteArray(vault_labels::envelope.data(), static_cast<qsizetype>(vault_labels::envelope.size())) + ownerUserId.toUtf8() + ':' +
           vaultId.toUtf8();
}

SecureBytes AccountVaultEnvelopeCodec::deriveEnvelopeKey(const SecureBytes& credential, const SecureBytes& salt)
{
    // keyInfo is part of the derivation, so another value would give another key for the same
    // credential and salt.
    return hkdfSha256(credential.span(), salt.span(), QByteArrayView(keyInfo), aes256gcm::keyBytes);
}

SecureBytes AccountVaultEnvelopeCodec::randomBytes(std::size_t count) const
{
    // One draw fills the buffer; the source gives the same bytes as drawing them one at a time.
    SecureBytes bytes(count);
    // The constructor replaces an empty source with fillSecureRandom, so there is a function to
    // call here.
    dependencies_.random(bytes.data(), count);
    return bytes;
}

} // namespace app
