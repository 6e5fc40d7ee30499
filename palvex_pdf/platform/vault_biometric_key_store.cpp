/*
 * Carries the vault's biometric requests to the host over a method channel and turns the answers
 * into typed values. Yes-or-no questions go through invokeHostForBool; the other calls go through
 * callKeyStore, with argument maps started by vaultArguments. The two calls that handle a key,
 * enable and read, put a KeyBufferWipe over their own buffer, so the bytes are zeroed when the
 * coroutine ends, by return or by exception.
 */
#include "palvex_pdf/platform/vault_biometric_key_store.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/platform/host_call.h"

#include <channels/method_channel.h>

namespace app {
namespace {

// Without a language the entry is left out altogether, not sent as null: "v1" with "es" gives two
// entries, "v1" alone gives one. Callers may append further entries to the returned map, as enable
// does.
channels::EncodableValue vaultArguments(QString vaultId, std::optional<QString> languageCode = std::nullopt)
{
    channels::EncodableMap map;
    map.push_back({channels::EncodableValue(QStringLiteral("vaultId")), channels::EncodableValue(std::move(vaultId))});
    if (languageCode) {
        map.push_back({channels::EncodableValue(QStringLiteral("languageCode")), channels::EncodableValue(std::move(*languageCode))});
    }
    return channels::EncodableValue(std::move(map));
}

// Zero-fills every key buffer of a call's arguments or answer when it goes, however the call ends.
class KeyBufferWipe {
public:
    // Keeps a reference, so the value must be declared before the guard: locals go in reverse
    // order, and the destructor still has to reach the value.
    KeyBufferWipe(channels::EncodableValue& value, std::function<void(std::span<const std::uint8_t>)> observer)
        : value_(value), observer_(std::move(observer))
    {
    }
    ~KeyBufferWipe()
    {
        // The wipe comes before the observer, which therefore sees the buffers only after zeroing.
        channels::wipeByteLists(value_);
        // Calling an empty std::function throws, and a throw out of a destructor ends the program.
        if (!observer_) {
            return;
        }
        // Two shapes occur: the answer of read is a bare byte list, while the arguments of enable
        // are a map with the key among its entries. Entries that hold no bytes, such as the vault
        // id, are passed over.
        if (const channels::Uint8List* bytes = value_.asBytes()) {
            observer_(*bytes);
        } else if (const channels::EncodableMap* map = value_.asMap()) {
            for (const channels::EncodableMapEntry& entry : *map) {
                if (const channels::Uint8List* entryBytes = entry.value.asBytes()) {
                    observer_(*entryBytes);
                }
            }
        }
    }
    // A copied guard would refer to the same value and report its buffers twice.
    KeyBufferWipe(const KeyBufferWipe&) = delete;
    KeyBufferWipe& operator=(const KeyBufferWipe&) = delete;

private:
    channels::EncodableValue& value_;
    // A copy: the call may outlive the store that started it (a caller's time limit passed).
    std::function<void(std::span<const std::uint8_t>)> observer_;
};

// The method and the arguments are taken by value and the channel is a local, so all three live in
// the coroutine frame until the host has answered.
QCoro::Task<channels::EncodableValue> callKeyStore(channels::BinaryMessenger& messenger, QString method, channels::EncodableValue arguments)
{
    const channels::MethodChannel channel(messenger, QString::fromUtf16(VaultBiometricKeyStore::channelName));
    QCoro::Task<channels::EncodableValue> calling = channel.invokeMethod(std::move(method), std::move(arguments));
    co_return co_await std::move(calling);
}

} // namespace

// An unknown kind is worded as the generic one. Only faceId has failure and timeout texts of its
// own; a failed touchId or fingerprint shows "vault.biometricFailed".
VaultBiometricTexts VaultBiometricTexts::of(std::optional<VaultBiometricType> type)
{
    switch (type.value_or(VaultBiometricType::biometric)) {
    case VaultBiometricType::faceId:
        return {QStringLiteral("vault.faceId"), QStringLiteral("vault.enterFaceId"), QStringLiteral("vault.faceIdFailed"),
                QStringLiteral("vault.faceIdTimeout")};
    case VaultBiometricType::touchId:
        return {QStringLiteral("vault.touchId"), QStringLiteral("vault.enterTouchId"), QStringLiteral("vault.biometricFailed"),
                QStringLiteral("vault.biometricTimeout")};
    case VaultBiometricType::fingerprint:
        return {QStringLiteral("vault.fingerprint"), QStringLiteral("vault.enterFingerprint"), QStringLiteral("vault.biometricFailed"),
                QStringLiteral("vault.biometricTimeout")};
    // Leaves the switch for the return below it, which also gives a result for a value outside the
    // enumerators.
    case VaultBiometricType::biometric:
        break;
    }
    return {QStringLiteral("vault.biometric"), QStringLiteral("vault.enterBiometric"), QStringLiteral("vault.biometricFailed"),
            QStringLiteral("vault.biometricTimeout")};
}

QCoro::Task<bool> VaultBiometricKeyStore::isAvailable() const
{
    return invokeHostForBool(messenger_, QString::fromUtf16(channelName), QStringLiteral("isAvailable"), {});
}

// A kind is reported only on an exact, case-sensitive match: "faceId" is found, "FaceId" gives
// none.
QCoro::Task<std::optional<VaultBiometricType>> VaultBiometricKeyStore::type() const
{
    QCoro::Task<channels::EncodableValue> asking = callKeyStore(messenger_, QStringLiteral("type"), {});
    const channels::EncodableValue answer = co_await std::move(asking);
    const QString* name = answer.asString();
    // An answer that is not a string is treated like an unknown name, not as an error.
    if (name == nullptr) {
        co_return std::nullopt;
    }
    static const std::pair<QStringView, VaultBiometricType> known[] = {
        {u"faceId", VaultBiometricType::faceId},
        {u"touchId", VaultBiometricType::touchId},
        {u"fingerprint", VaultBiometricType::fingerprint},
        {u"biometric", VaultBiometricType::biometric},
    };
    for (const auto& [text, value] : known) {
        if (*name == text) {
            co_return value;
        }
    }
    co_return std::nullopt;
}

// Sends the vault id alone; the language goes only with enable and read.
QCoro::Task<bool> VaultBiometricKeyStore::isEnabled(QString vaultId) const
{
    return invokeHostForBool(messenger_, QString::fromUtf16(channelName), QStringLiteral("isEnabled"), vaultArguments(std::move(vaultId)));
}

// The key reference is read only before the first co_await; after that the call works on its own
// copy.
QCoro::Task<> VaultBiometricKeyStore::enable(QString vaultId, const SecureBytes& key) const
{
    // Checked before any copy is made: a key of 31 bytes throws with "31" as the offending value,
    // and the host is not called.
    if (key.size() != keyLength) {
        throw ArgumentError(QStringLiteral("key.length"), QStringLiteral("Debe ser 32 bytes."), QString::number(key.size()));
    }
    // The map is built by moves: an initializer list would leave a copy of the key nobody wipes.
    channels::EncodableValue arguments = vaultArguments(std::move(vaultId));
    // Set before the key enters the map, so a failure while the remaining entries are added still
    // wipes it.
    const KeyBufferWipe wipe(arguments, wipeObserver_);
    auto& map = std::get<channels::EncodableMap>(arguments);
    map.push_back({channels::EncodableValue(QStringLiteral("key")), channels::EncodableValue(channelBytes(key))});
    map.push_back({channels::EncodableValue(QStringLiteral("languageCode")), channels::EncodableValue(languageCode_)});
    // The channel encodes and wipes a copy of its own; this one is wiped here.
    QCoro::Task<channels::EncodableValue> enabling = callKeyStore(messenger_, QStringLiteral("enable"), channels::EncodableValue(arguments));
    // Awaited here so that the arguments and their guard last until the host is done; a host
    // failure leaves from this line and still passes the guard.
    co_await std::move(enabling);
}

QCoro::Task<std::optional<SecureBytes>> VaultBiometricKeyStore::read(QString vaultId) const
{
    // Taken before the wait: the store may be gone when a late answer arrives.
    std::function<void(std::span<const std::uint8_t>)> observer = wipeObserver_;
    QCoro::Task<channels::EncodableValue> reading = callKeyStore(messenger_, QStringLiteral("read"), vaultArguments(std::move(vaultId), languageCode_));
    channels::EncodableValue answer = co_await std::move(reading);
    // Stands before the checks below, so the null, the malformed and the good answer all pass
    // through the wipe.
    const KeyBufferWipe wipe(answer, std::move(observer));
    // Null is the normal answer for a vault without a key; anything else that is not a byte list
    // is an error.
    if (answer.isNull()) {
        co_return std::nullopt;
    }
    const channels::Uint8List* bytes = answer.asBytes();
    if (bytes == nullptr) {
        throw FormatException(QStringLiteral("La clave protegida no es válida."));
    }
    // The result is built before the locals are destroyed, so it is taken from the buffer while
    // that still holds the key.
    co_return SecureBytes(bytes->data(), bytes->size());
}

// The host's answer is dropped; the wait is there to pass its failure on to the caller.
QCoro::Task<> VaultBiometricKeyStore::disable(QString vaultId) const
{
    QCoro::Task<channels::EncodableValue> disabling = callKeyStore(messenger_, QStringLiteral("disable"), vaultArguments(std::move(vaultId)));
    co_await std::move(disabling);
}

} // namespace app
