#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <span>

namespace channels {
class BinaryMessenger;
}

namespace app {

// The kinds of biometric unlock the host may report.
enum class VaultBiometricType { faceId, touchId, fingerprint, biometric };

// The text keys the vault screen words a biometric unlock with, by the reported kind (none: the
// generic wording).
struct VaultBiometricTexts {
    QString name;
    QString unlockLabel;
    QString failed;
    QString timeout;

    static VaultBiometricTexts of(std::optional<VaultBiometricType> type);
};

// The application side of the host's store of per-vault master keys that only a biometric match
// releases ("pdf_velmora/vault_biometric_key_store"). Arguments go out with their exact types;
// the host's failures arrive as channels::PlatformException with the host's code, whose message is
// never shown.
class VaultBiometricKeyStore {
public:
    static constexpr char16_t channelName[] = u"pdf_velmora/vault_biometric_key_store";
    static constexpr std::size_t keyLength = 32;

    explicit VaultBiometricKeyStore(channels::BinaryMessenger& messenger, QString languageCode = QStringLiteral("es"))
        : messenger_(messenger), languageCode_(std::move(languageCode))
    {
    }

    // The language the host words its prompt in ("read" and "enable").
    [[nodiscard]] const QString& languageCode() const { return languageCode_; }
    void setLanguageCode(QString code) { languageCode_ = std::move(code); }

    // No answer counts as false.
    [[nodiscard]] QCoro::Task<bool> isAvailable() const;
    // None when the answer names no kind this application knows.
    [[nodiscard]] QCoro::Task<std::optional<VaultBiometricType>> type() const;
    [[nodiscard]] QCoro::Task<bool> isEnabled(QString vaultId) const;
    // Hands the host a copy of the key, which is wiped once the call is done, on every path. A key
    // of any other length than 32 bytes is refused before the call (ArgumentError on "key.length").
    [[nodiscard]] QCoro::Task<> enable(QString vaultId, const SecureBytes& key) const;
    // The key the host released after the prompt, or none when it holds no key for the vault. The
    // buffer the answer arrived in is wiped before this returns, also when it fails.
    [[nodiscard]] QCoro::Task<std::optional<SecureBytes>> read(QString vaultId) const;
    [[nodiscard]] QCoro::Task<> disable(QString vaultId) const;

    // Tests: sees each channel buffer that held key bytes right after it was wiped.
    void setWipeObserver(std::function<void(std::span<const std::uint8_t>)> observer) { wipeObserver_ = std::move(observer); }

private:
    channels::BinaryMessenger& messenger_;
    QString languageCode_;
    std::function<void(std::span<const std::uint8_t>)> wipeObserver_;
};

} // namespace app
