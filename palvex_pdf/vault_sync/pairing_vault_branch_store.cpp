/*
 * Reads one stored credential from the key store and gives it out only once it proves to belong to
 * the vault asked for. `read` checks the ids, builds the key from the constructor's prefix, parses
 * the stored text as strict JSON and hands the object to `branchOf`, which checks its shape,
 * decodes the base64 and checks the length. A missing item is an empty result; every misfit is an
 * exception.
 */
#include "palvex_pdf/vault_sync/pairing_vault_branch_store.h"

#include "palvex_pdf/account/secure_key_store.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/vault_sync/account_vault_identity.h"

namespace app {
namespace {

[[noreturn]] void foreignBranch() { throw FormatException(QStringLiteral("Pairing branch belongs to another Vault.")); }
[[noreturn]] void invalidBranch() { throw FormatException(QStringLiteral("Invalid pairing branch.")); }

// The item's credential once its shape is checked: exactly "v" 1, this "vaultId" and a "branch" text.
SecureBytes branchOf(const OrderedJson& item, const QString& vaultId, const account_vault_identity::WipeObserver& wiped)
{
    // Three members and the three lookups below together rule out extra fields: an item with a
    // fourth member is refused even if "v", "vaultId" and "branch" are all right.
    if (!item.is_object() || item.size() != 3) {
        foreignBranch();
    }
    const OrderedJson* version = jsonMember(item, "v");
    const OrderedJson* itemVault = jsonMember(item, "vaultId");
    const OrderedJson* branch = jsonMember(item, "branch");
    if (version == nullptr || !version->is_number_integer() || *version != 1 || itemVault == nullptr || !itemVault->is_string() ||
        jsonString(*itemVault) != vaultId || branch == nullptr || !branch->is_string()) {
        foreignBranch();
    }
    std::optional<SecureBytes> bytes = SecureBytes::fromBase64(QByteArrayView(branch->get_ref<const std::string&>()));
    if (!bytes) {
        invalidBranch();
    }
    // Valid base64 can still have the wrong length, for example 31 bytes instead of 32. Those
    // bytes are wiped before the throw, so that the observer sees them.
    if (bytes->size() != SecurePairingVaultBranchStore::branchBytes) {
        account_vault_identity::wipeObserved(*bytes, wiped);
        invalidBranch();
    }
    return std::move(*bytes);
}

} // namespace

SecurePairingVaultBranchStore::SecurePairingVaultBranchStore(const QString& projectAddress, SecureKeyStore& store)
    : prefix_(QStringLiteral("pdf_velmora.vault_pairing_branch.v1.") + Sha256::hexOf(account_vault_identity::projectOrigin(projectAddress).toUtf8()) + QLatin1Char('.')),
      store_(store)
{
}

QString SecurePairingVaultBranchStore::key(const QString& userId, const QString& vaultId) const
{
    if (!account_vault_identity::isOwnerUserId(userId) || !account_vault_identity::isVaultId(vaultId)) {
        throw FormatException(QStringLiteral("Invalid pairing account."));
    }
    return prefix_ + userId + QLatin1Char('.') + vaultId;
}

QCoro::Task<std::optional<SecureBytes>> SecurePairingVaultBranchStore::read(QString userId, QString vaultId)
{
    // Checked ahead of `key`, which would report a bad vault id as an invalid account.
    if (!account_vault_identity::isVaultId(vaultId)) {
        throw FormatException(QStringLiteral("Invalid pairing Vault."));
    }
    const std::optional<SecureBytes> text = co_await store_.read(key(userId, vaultId));
    if (!text) {
        co_return std::nullopt;
    }
    OrderedJson item;
    try {
        item = parseStrictJson(text->view());
    } catch (const FormatException&) {
        invalidBranch();
    }
    // Declared after `item` and so destroyed before it, also when `branchOf` throws.
    const JsonWipedOnExit wiped(item);
    co_return std::optional<SecureBytes>(branchOf(item, vaultId, wiped_));
}

} // namespace app
