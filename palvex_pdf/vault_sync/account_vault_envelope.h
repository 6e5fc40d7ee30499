#pragma once

// Key envelopes: the vault's portable PIN record sealed for the account's row, so that another
// device of the same account can open the same vault.

#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/vault/vault_key_scheme.h"
#include "palvex_pdf/vault_sync/account_vault_identity.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <span>

namespace app {

// What an opened envelope holds.
struct AccountVaultEnvelopePayload {
    QString record;         // the portable PIN record, opaque here
    QString rotationSecret; // 64 lower-case hex digits

    friend bool operator==(const AccountVaultEnvelopePayload&, const AccountVaultEnvelopePayload&) = default;
};

// Seals a portable PIN record into an envelope {"version","id","salt","ciphertext"} under a key
// derived (HKDF-SHA256) from a 32-byte credential that only the user's devices hold, with
// AES-256-GCM bound to the owner and the vault; opens such envelopes; makes rotation secrets.
// It keeps no key material: the derived key and the plaintext are wiped before `seal` or `open`
// returns, on every path. Every refusal is a FormatException with a fixed text; an envelope that
// does not open under the credential, owner and vault fails with CipherAuthenticationException.
//
// The tasks do their whole work before they first suspend, so the credential need only live for
// the call itself; it stays the caller's to wipe.
class AccountVaultEnvelopeCodec {
public:
    static constexpr std::size_t credentialBytes = 32;
    static constexpr std::size_t maxPlaintextBytes = 4096;
    static constexpr qsizetype maxEnvelopeCharacters = 8192;
    // HKDF's info for the envelope key.
    static constexpr const char* keyInfo = "pdf-velmora:vault-envelope-key:v1";
    // The "recoveryMode" of envelopes sealed for device pairing; read by others, never written here.
    static constexpr const char* devicePairingMode = "device-pairing-v1";

    struct Dependencies {
        detail::VaultRandomSource random;
        // Test hook: sees each plaintext and key buffer zeroed.
        account_vault_identity::WipeObserver wiped;
    };

    // Over the secure random source.
    AccountVaultEnvelopeCodec();
    explicit AccountVaultEnvelopeCodec(Dependencies dependencies);

    QCoro::Task<OrderedJson> seal(QString ownerUserId, QString record, QString rotationSecret, const SecureBytes& credential,
                                  QString vaultId) const;
    QCoro::Task<AccountVaultEnvelopePayload> open(OrderedJson envelope, QString ownerUserId, const SecureBytes& credential,
                                                  QString vaultId) const;

    // 32 random bytes as 64 lower-case hex digits.
    [[nodiscard]] QString generateRotationSecret() const;
    // The lower-case hex SHA-256 of the secret's 32 bytes (not of its text).
    [[nodiscard]] static QString rotationSecretHash(const QString& rotationSecret);

private:
    static void checkIdentity(const QString& ownerUserId, const QString& vaultId);
    static void checkCredential(const SecureBytes& credential);
    // The label, the owner, ":" and the vault id.
    [[nodiscard]] static QByteArray aad(const QString& ownerUserId, const QString& vaultId);
    [[nodiscard]] static SecureBytes deriveEnvelopeKey(const SecureBytes& credential, const SecureBytes& salt);
    [[nodiscard]] SecureBytes randomBytes(std::size_t count) const;

    OrderedJson sealNow(const QString& ownerUserId, const QString& record, const QString& rotationSecret, const SecureBytes& credential,
                        const QString& vaultId) const;
    AccountVaultEnvelopePayload openNow(const OrderedJson& envelope, const QString& ownerUserId, const SecureBytes& credential,
                                        const QString& vaultId) const;

    Dependencies dependencies_;
};

} // namespace app
