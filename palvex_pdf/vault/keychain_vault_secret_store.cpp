/*
 * Passes the vault's slot operations to a keyring store and turns their standard exceptions into
 * VaultStorageException, whose cause tells an unavailable keyring from another keyring error. The
 * store is held by reference and must outlive this object.
 */
#include "palvex_pdf/vault/keychain_vault_secret_store.h"

#include "palvex_pdf/account/keychain_secure_key_store.h"
#include "palvex_pdf/vault/vault_exceptions.h"

#include <QLoggingCategory>

namespace app {
namespace {

Q_LOGGING_CATEGORY(lcVaultKeyring, "velmora.vault.keyring")

[[noreturn]] void rethrowAsStorageFailure(const std::exception& failure)
{
    // The cast gives null for other exception types, which then count as a keyring error.
    const auto* keyring = dynamic_cast<const SecureKeyStoreException*>(&failure);
    const bool unavailable = keyring != nullptr && keyring->keyringUnavailable();
    // The keyring's own text may name the item, never its value; it helps whoever reads the log.
    qCWarning(lcVaultKeyring) << "keyring operation failed:" << failure.what();
    throw VaultStorageException(unavailable ? VaultStorageException::Cause::keyringUnavailable : VaultStorageException::Cause::keyringError);
}

} // namespace

KeychainVaultSecretStore::KeychainVaultSecretStore() : keys_(KeychainSecureKeyStore::shared()) {}

QCoro::Task<std::optional<SecureBytes>> KeychainVaultSecretStore::readSlot(QString key)
{
    try {
        // Awaited inside the try block because a task's failure surfaces when it is awaited;
        // returning the task unawaited would carry the failure past the handler. The other two
        // operations do the same.
        co_return co_await keys_.read(std::move(key));
    } catch (const std::exception& failure) {
        rethrowAsStorageFailure(failure);
    }
}

QCoro::Task<> KeychainVaultSecretStore::writeSlot(QString key, SecureBytes value)
{
    try {
        co_await keys_.write(std::move(key), std::move(value));
    } catch (const std::exception& failure) {
        rethrowAsStorageFailure(failure);
    }
}

QCoro::Task<> KeychainVaultSecretStore::deleteSlot(QString key)
{
    try {
        co_await keys_.remove(std::move(key));
    } catch (const std::exception& failure) {
        rethrowAsStorageFailure(failure);
    }
}

} // namespace app
