/*
 * Stores each user's vault branch as base64 text in the key store and turns it back into bytes on
 * reading. Standard exceptions from the store become one exception type, so callers cannot tell a
 * keyring failure from a damaged item. A missing item is no failure and reads as nothing.
 */
#include "palvex_pdf/account/velmora_vault_branch_store.h"

#include "palvex_pdf/account/secure_key_store.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/vault_sync/account_vault_identity.h"

namespace app {
namespace {

[[noreturn]] void storeFailed() { throw VelmoraVaultBranchStoreException(); }

} // namespace

SecureVelmoraVaultBranchStore::SecureVelmoraVaultBranchStore(const QString& projectAddress, SecureKeyStore& store)
    : prefix_(QStringLiteral("pdf_velmora.vault_account_branch.v1.") + Sha256::hexOf(account_vault_identity::projectOrigin(projectAddress).toUtf8()) +
              QLatin1Char('.')),
      store_(store)
{
}

QCoro::Task<std::optional<SecureBytes>> SecureVelmoraVaultBranchStore::read(QString userId)
{
    std::optional<SecureBytes> text;
    try {
        text = co_await store_.read(key(userId));
    } catch (const std::exception&) {
        storeFailed();
    }
    if (!text) {
        co_return std::nullopt;
    }
    std::optional<SecureBytes> branch = SecureBytes::fromBase64(text->view());
    // A damaged item must not read as nothing, which would look like a user who has no branch
    // stored.
    if (!branch || branch->size() != branchBytes) {
        storeFailed();
    }
    co_return branch;
}

QCoro::Task<> SecureVelmoraVaultBranchStore::write(QString userId, SecureBytes branch)
{
    if (branch.size() != branchBytes) {
        branch.wipe();
        storeFailed();
    }
    SecureBytes text = branch.toBase64();
    // The raw bytes go before the first suspension, so they do not wait in the coroutine's frame
    // while the keyring works.
    branch.wipe();
    try {
        co_await store_.write(key(userId), std::move(text));
    } catch (const std::exception&) {
        storeFailed();
    }
}

QCoro::Task<> SecureVelmoraVaultBranchStore::remove(QString userId)
{
    try {
        co_await store_.remove(key(userId));
    } catch (const std::exception&) {
        storeFailed();
    }
}

} // namespace app
