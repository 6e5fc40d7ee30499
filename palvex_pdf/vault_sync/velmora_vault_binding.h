#pragma once

// The vault's account binding: the one backend project, owner and vault id this device's vault
// belongs to, kept in the secure key store and never moved to another account.

#include <QCoroTask>
#include <QString>

#include <optional>

namespace app {

class SecureKeyStore;

// Immutable. Two bindings are the same binding when their encodings are equal, so the encoding
// never varies: compact JSON, fixed key order, true/false.
class VelmoraVaultBinding {
public:
    struct Fields {
        // "https://" and a host (a port allowed): no path, not even "/", no query, fragment or
        // user information.
        QString projectOrigin;
        QString ownerUserId; // a lower-case UUID
        QString vaultId;     // 32 lower-case hex digits
        // The vault may synchronise although it was paired earlier with another project or owner.
        bool allowLegacyMigration = false;
        // A vault that joined from another device may upload before it has seen any snapshot.
        bool allowFirstUploadFromPairedVault = false;
    };

    // Throws FormatException "Invalid PDF VELMORA Vault binding." unless the three texts keep
    // their rules.
    explicit VelmoraVaultBinding(Fields fields);

    [[nodiscard]] const QString& projectOrigin() const { return fields_.projectOrigin; }
    [[nodiscard]] const QString& ownerUserId() const { return fields_.ownerUserId; }
    [[nodiscard]] const QString& vaultId() const { return fields_.vaultId; }
    [[nodiscard]] bool allowLegacyMigration() const { return fields_.allowLegacyMigration; }
    [[nodiscard]] bool allowFirstUploadFromPairedVault() const { return fields_.allowFirstUploadFromPairedVault; }

    // {"version":1,"projectOrigin",...,"allowFirstUploadFromPairedVault"}.
    [[nodiscard]] QString encode() const;
    // Text that is not JSON fails with the parser's FormatException; any other fault with
    // "Invalid PDF VELMORA Vault binding.". Keys beyond the six are ignored; types are exact
    // (1.0 is not the version 1).
    [[nodiscard]] static VelmoraVaultBinding decode(const QString& text);
    // Whether all three texts equal the binding's exactly (no case folding).
    [[nodiscard]] bool matches(const QString& ownerUserId, const QString& projectOrigin, const QString& vaultId) const;

    friend bool operator==(const VelmoraVaultBinding& a, const VelmoraVaultBinding& b) { return a.encode() == b.encode(); }

private:
    Fields fields_;
};

// Where the binding is kept.
class VelmoraVaultBindingStore {
public:
    virtual ~VelmoraVaultBindingStore() = default;
    // Nothing when no binding is stored; a stored text that does not decode fails as `decode` does.
    virtual QCoro::Task<std::optional<VelmoraVaultBinding>> load() = 0;
    // The first link of this device: writes the binding and verifies it by reading it back.
    // Binding the same binding again writes nothing; another one fails with StateError
    // "This device already has a PDF VELMORA Vault binding.".
    virtual QCoro::Task<> bind(VelmoraVaultBinding binding) = 0;
    // After the vault was verifiably moved into the account's vault: same project and owner,
    // another vault id, and only from exactly the binding the caller verified.
    virtual QCoro::Task<> replaceAfterVerifiedMigration(VelmoraVaultBinding previous, VelmoraVaultBinding next) = 0;
};

// The binding item of the secure key store. Nothing deletes it, also not at sign-out.
class KeychainVelmoraVaultBindingStore : public VelmoraVaultBindingStore {
public:
    static constexpr const char* bindingKey = "pdf_velmora.vault.velmora_binding.v1";

    explicit KeychainVelmoraVaultBindingStore(SecureKeyStore& store) : store_(store) {}

    QCoro::Task<std::optional<VelmoraVaultBinding>> load() override;
    QCoro::Task<> bind(VelmoraVaultBinding binding) override;
    QCoro::Task<> replaceAfterVerifiedMigration(VelmoraVaultBinding previous, VelmoraVaultBinding next) override;

private:
    // Writes the binding, reads it back and raises `notSaved` unless the encodings are equal.
    QCoro::Task<> writeVerified(VelmoraVaultBinding binding, QString notSaved);

    SecureKeyStore& store_;
};

} // namespace app
