#pragma once

#include "palvex_pdf/account/secure_key_store.h"
#include "palvex_pdf/vault/vault_secret_store.h"

namespace app {

// The vault's slots in the application's keyring service ("pdf_velmora"), with no plain-file
// fallback: without a reachable, unlocked keyring the vault cannot be opened or created.
class KeychainVaultSecretStore : public VaultSecretStore {
public:
    // The application's keyring store unless one is given.
    KeychainVaultSecretStore();
    explicit KeychainVaultSecretStore(SecureKeyStore& keys) : keys_(keys) {}

protected:
    QCoro::Task<std::optional<SecureBytes>> readSlot(QString key) override;
    QCoro::Task<> writeSlot(QString key, SecureBytes value) override;
    QCoro::Task<> deleteSlot(QString key) override;

private:
    SecureKeyStore& keys_;
};

} // namespace app
