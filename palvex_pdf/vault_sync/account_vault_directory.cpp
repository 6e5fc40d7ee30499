/*
 * Reads, creates and replaces one account's vault row through the backend client, and turns each
 * row it gets back into a validated entry. Both kinds of write discard the backend's direct answer
 * and end in load, so the caller receives the row as it is stored rather than as it was sent.
 * Ownership is checked around each call because the coroutines suspend there and the signed-in
 * account may change meanwhile. Writers must pass the entry they read, since its version and vault
 * id go into the request or the check after it.
 */
#include "palvex_pdf/vault_sync/account_vault_directory.h"

#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/account/platform/backend/backend_database_error.h"
#include "palvex_pdf/account/velmora_account_service.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault_sync/account_vault_envelope.h"
#include "palvex_pdf/vault_sync/account_vault_identity.h"

namespace app {
namespace {

const QString directoryTable = QStringLiteral("account_vaults");
const QString directoryColumns = QStringLiteral("owner_id,vault_id,version,envelopes");

[[noreturn]] void invalidDirectory() { throw FormatException(QStringLiteral("Invalid account Vault directory.")); }

// A missing member and one that is not a string end in the same exception, so decode can use the
// result without a further test.
QString directoryText(const OrderedJson& row, const char* key)
{
    const OrderedJson* value = jsonMember(row, key);
    if (value == nullptr || !value->is_string()) {
        invalidDirectory();
    }
    return jsonString(*value);
}

OrderedJson envelopeArray(const std::vector<OrderedJson>& envelopes)
{
    OrderedJson array = OrderedJson::array();
    for (const OrderedJson& envelope : envelopes) {
        array.push_back(envelope);
    }
    return array;
}

} // namespace

AccountVaultDirectoryEntry::AccountVaultDirectoryEntry(QString ownerId, QString vaultId, qint64 version, std::vector<OrderedJson> envelopes)
    : ownerId_(std::move(ownerId)), vaultId_(std::move(vaultId)), version_(version), envelopes_(std::move(envelopes))
{
}

AccountVaultDirectoryEntry AccountVaultDirectoryEntry::decode(const OrderedJson& row)
{
    if (!row.is_object()) {
        invalidDirectory();
    }
    QString ownerId = directoryText(row, "owner_id");
    QString vaultId = directoryText(row, "vault_id");
    const OrderedJson* version = jsonMember(row, "version");
    const OrderedJson* envelopes = jsonMember(row, "envelopes");
    // The order matters: each pointer and type test stands before the read that depends on it. A
    // version of 0 is refused and 1 is accepted; the list must hold 1 to maxEnvelopes elements.
    if (!account_vault_identity::isOwnerUserId(ownerId) || !account_vault_identity::isVaultId(vaultId) || version == nullptr ||
        !version->is_number_integer() || version->get<std::int64_t>() < 1 || envelopes == nullptr || !envelopes->is_array() ||
        envelopes->empty() || envelopes->size() > maxEnvelopes) {
        invalidDirectory();
    }
    // The entry keeps its own copies, so it does not depend on the row's lifetime.
    std::vector<OrderedJson> copies;
    for (const OrderedJson& envelope : *envelopes) {
        if (!envelope.is_object()) {
            throw FormatException(QStringLiteral("Invalid account Vault envelope."));
        }
        copies.push_back(envelope);
    }
    return AccountVaultDirectoryEntry(std::move(ownerId), std::move(vaultId), version->get<std::int64_t>(), std::move(copies));
}

bool AccountVaultDirectoryEntry::requiresDevicePairing() const
{
    // all_of is true for an empty list, but decode refuses an empty array, so a decoded entry that
    // answers true has at least one device-pairing envelope.
    return std::all_of(envelopes_.begin(), envelopes_.end(), isDevicePairingEnvelope);
}

QString AccountVaultDirectoryEntry::envelopeId(const OrderedJson& envelope)
{
    // decode checks only that an envelope is an object, so the id may still be missing or of
    // another type here.
    const OrderedJson* id = jsonMember(envelope, "id");
    return id != nullptr && id->is_string() ? jsonString(*id) : QString();
}

bool AccountVaultDirectoryEntry::isDevicePairingEnvelope(const OrderedJson& envelope)
{
    const OrderedJson* mode = jsonMember(envelope, "recoveryMode");
    // get_ref throws on a value of another type, so is_string must come first. An envelope without
    // a recoveryMode does not count as device pairing.
    return mode != nullptr && mode->is_string() && mode->get_ref<const std::string&>() == AccountVaultEnvelopeCodec::devicePairingMode;
}

bool SupabaseAccountVaultDirectory::ownerIsCurrent(const QString& ownerId) const
{
    const std::optional<VelmoraAccount> account = accounts_->currentAccount();
    // The account service and the backend client each hold their own idea of who is signed in;
    // requests are made for the owner only while both agree.
    return account && account->id == ownerId && client_->auth().currentUserId() == ownerId;
}

QCoro::Task<> SupabaseAccountVaultDirectory::verifyOwner(QString ownerId)
{
    // The lambda refers to the by-value parameter, which lives in the coroutine frame and so stays
    // valid across the suspension between the two checks.
    const auto check = [this, &ownerId] {
        if (!ownerIsCurrent(ownerId)) {
            throw StateError(QStringLiteral("La cuenta de la Bóveda cambió."));
        }
    };
    check();
    (void)co_await accounts_->verifiedAccessToken();
    check();
}

QCoro::Task<std::optional<AccountVaultDirectoryEntry>> SupabaseAccountVaultDirectory::load(QString ownerId)
{
    co_await verifyOwner(ownerId);
    const std::optional<OrderedJson> row =
        co_await client_->rest().selectAtMostOne(BackendQuery(directoryTable).select(directoryColumns).eq(QStringLiteral("owner_id"), ownerId));
    // Checked before the answer is looked at, so an account switch during the query raises the
    // StateError instead of being reported as an account without a vault.
    co_await verifyOwner(ownerId);
    if (!row) {
        co_return std::nullopt;
    }
    AccountVaultDirectoryEntry entry = AccountVaultDirectoryEntry::decode(*row);
    // The query already filters by owner; the comparison makes sure that the row which came back
    // is the one asked for.
    if (entry.ownerId() != ownerId) {
        throw FormatException(QStringLiteral("Invalid account Vault owner."));
    }
    co_return entry;
}

QCoro::Task<AccountVaultDirectoryEntry> SupabaseAccountVaultDirectory::createIfAbsent(OrderedJson firstEnvelope, QString ownerId,
                                                                                       QString rotationSecretHash, QString vaultId)
{
    co_await verifyOwner(ownerId);
    // No version is sent, yet decode refuses a row without one of at least 1, so the backend has
    // to supply the first version.
    OrderedJson row = OrderedJson::object();
    row["owner_id"] = ownerId.toStdString();
    row["vault_id"] = vaultId.toStdString();
    row["envelopes"] = OrderedJson::array({std::move(firstEnvelope)});
    row["rotation_secret_hash"] = rotationSecretHash.toStdString();
    try {
        // The hash is not readable, so the answer names only the readable columns.
        (void)co_await client_->rest().insert(directoryTable, std::move(row), directoryColumns);
    } catch (const BackendDatabaseError& error) {
        // The owner already has a row: whichever device came first wins.
        if (error.code() != QStringLiteral("23505")) {
            // 23505 is PostgreSQL's unique violation, the one error treated as an existing row.
            // Others reach the caller before anything is read back.
            throw;
        }
    }
    // Runs after a successful insert and after a lost race alike, so both paths return what is
    // stored. The row can still be absent, for example if it was removed in between.
    std::optional<AccountVaultDirectoryEntry> entry = co_await load(ownerId);
    if (!entry) {
        throw StateError(QStringLiteral("No se pudo confirmar la Bóveda de la cuenta."));
    }
    co_return std::move(*entry);
}

QCoro::Task<AccountVaultDirectoryEntry> SupabaseAccountVaultDirectory::rotate(AccountVaultDirectoryEntry entry, std::vector<OrderedJson> envelopes,
                                                                               QString rotationSecret)
{
    co_return co_await replace("rotate_account_vault_envelopes", std::move(entry), std::move(envelopes), std::move(rotationSecret));
}

QCoro::Task<AccountVaultDirectoryEntry> SupabaseAccountVaultDirectory::replacePinEnvelopes(AccountVaultDirectoryEntry entry,
                                                                                            std::vector<OrderedJson> envelopes, QString rotationSecret)
{
    co_return co_await replace("replace_account_vault_pin_envelopes", std::move(entry), std::move(envelopes), std::move(rotationSecret));
}

// Shared by rotate and replacePinEnvelopes, which differ only in the procedure they name.
QCoro::Task<AccountVaultDirectoryEntry> SupabaseAccountVaultDirectory::replace(const char* procedure, AccountVaultDirectoryEntry entry,
                                                                                std::vector<OrderedJson> envelopes, QString rotationSecret)
{
    co_await verifyOwner(entry.ownerId());
    OrderedJson arguments = OrderedJson::object();
    arguments["p_vault_id"] = entry.vaultId().toStdString();
    // The version the caller read, not the current one: with an entry read at version 4, 4 is sent
    // even if the row has moved on, which lets the procedure detect the stale write.
    arguments["p_expected_version"] = entry.version();
    arguments["p_envelopes"] = envelopeArray(envelopes);
    arguments["p_rotation_secret"] = rotationSecret.toStdString();
    {
        // The exception is held back so that the wipe below runs after success and failure alike;
        // it is then rethrown with its type unchanged.
        std::exception_ptr failure;
        try {
            (void)co_await client_->rest().rpc(QString::fromLatin1(procedure), arguments);
        } catch (...) {
            failure = std::current_exception();
        }
        // The secret's text in the request body is ours to wipe.
        wipeJsonStrings(arguments);
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    std::optional<AccountVaultDirectoryEntry> after = co_await load(entry.ownerId());
    // Only the vault id is compared. Another device may have written again since the call, so the
    // version and envelopes returned can be newer than the ones sent.
    if (!after || after->vaultId() != entry.vaultId()) {
        throw StateError(QStringLiteral("La identidad de la Bóveda cambió."));
    }
    co_return std::move(*after);
}

QCoro::Task<bool> SupabaseAccountVaultDirectory::supportsPinChange()
{
    const std::optional<VelmoraAccount> account = accounts_->currentAccount();
    if (!account) {
        co_return false;
    }
    // Both checks use the id taken at the start, so a switch to another account during the call
    // fails instead of answering for the new one.
    co_await verifyOwner(account->id);
    OrderedJson answer;
    try {
        answer = co_await client_->rest().rpc(QStringLiteral("account_vault_pin_change_available"));
    } catch (const BackendDatabaseError& error) {
        // The procedure is not exposed, or the function does not exist: the backend predates
        // PIN changes.
        if (error.code() == QStringLiteral("PGRST202") || error.code() == QStringLiteral("42883")) {
            co_return false;
        }
        throw;
    }
    co_await verifyOwner(account->id);
    // Only a JSON true counts. The type test comes first because get<bool> throws on other types,
    // so null or the text "true" gives false.
    co_return answer.is_boolean() && answer.get<bool>();
}

} // namespace app
