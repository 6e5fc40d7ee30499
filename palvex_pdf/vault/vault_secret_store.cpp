#include "palvex_pdf/vault/vault_secret_store.h"

#include "palvex_pdf/vault/vault_exceptions.h"

namespace app {

QCoro::Task<> VaultSecretStore::writeVerified(QString key, SecureBytes value)
{
    co_await writeSlot(key, value.clone());
    // A keyring that accepts a write and then answers something else would leave the vault with
    // a record nobody can open; the mismatch is reported while the caller can still undo.
    const std::optional<SecureBytes> stored = co_await readSlot(key);
    if (!stored || *stored != value) {
        throw VaultStorageException(VaultStorageException::Cause::verificationFailed);
    }
}

} // namespace app
