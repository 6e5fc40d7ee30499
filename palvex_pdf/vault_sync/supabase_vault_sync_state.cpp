/*
 * Turns the per-device sync record into JSON and back, and ties it to one vault, owner and
 * project. Reading goes from a bounded file read on a worker through decode to an identity check,
 * while writing encodes first and then replaces the file. Parsing problems arrive as
 * FormatException and leave as the single "damaged" failure, so callers need not know the JSON
 * layer.
 */
#include "palvex_pdf/vault_sync/supabase_vault_sync_state.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault_sync/supabase_vault_sync_exception.h"
#include "palvex_pdf/vault_sync/supabase_vault_sync_messages.h"
#include "palvex_pdf/vault_sync/sync_state_json.h"

namespace app::detail {
namespace {

namespace state_json = sync_state_json;

[[noreturn]] void damaged() { throw SupabaseVaultSyncException(supabase_vault_sync_messages::localStateDamaged); }

// The limit leaves room for full sets: 1024 + 11000 hashes at 67 bytes each (64 digits, two
// quotes, a comma) take 805608 of the 1048576 bytes.
std::optional<QByteArray> readStateFile(const QString& path) { return state_json::readBounded(path, VaultSyncState::maximumFileBytes); }

} // namespace

QString VaultSyncState::fileName(const QString& ownerUserId, const QString& vaultId)
{
    // The project origin is not part of the name, so a vault moved to another project finds the
    // same file and is told apart by the check in read().
    return QStringLiteral("supabase-vault-state-") + ownerUserId + QLatin1Char('-') + vaultId + QStringLiteral(".json");
}

QByteArray VaultSyncState::encode() const
{
    OrderedJson json = OrderedJson::object();
    json["version"] = 1;
    json["vaultId"] = vaultId.toStdString();
    json["ownerUserId"] = ownerUserId.toStdString();
    json["projectOrigin"] = projectOrigin.toStdString();
    json["seen"] = state_json::hashArray(seen);
    // An unknown fingerprint is written as null, which decode() reads back as no value.
    json["coveredFingerprint"] = coveredFingerprint ? OrderedJson(coveredFingerprint->toStdString()) : OrderedJson(nullptr);
    json["verifiedParts"] = state_json::hashArray(verifiedParts);
    return toJsonText(json);
}

VaultSyncState VaultSyncState::decode(QByteArrayView bytes)
{
    try {
        const OrderedJson json = state_json::parseVersion1(bytes, maximumFileBytes);
        VaultSyncState state;
        state.vaultId = state_json::requiredText(json, "vaultId");
        state.ownerUserId = state_json::requiredText(json, "ownerUserId");
        state.projectOrigin = state_json::requiredText(json, "projectOrigin");
        state.seen = state_json::requiredHashSet(json, "seen", maximumSeen);
        // Absent and null both mean that no covered state is known; any other value must be a
        // hash.
        if (const OrderedJson* covered = jsonMember(json, "coveredFingerprint"); covered != nullptr && !covered->is_null()) {
            if (!state_json::isHash(*covered)) {
                // This exception is not a FormatException, so it passes the handler below
                // unchanged.
                damaged();
            }
            state.coveredFingerprint = jsonString(*covered);
        }
        // A file without this list is still valid and gives an empty set, whereas "seen" is
        // required.
        if (const OrderedJson* parts = jsonMember(json, "verifiedParts"); parts != nullptr && !parts->is_null()) {
            state.verifiedParts = state_json::hashSet(*parts, maximumVerifiedParts);
        }
        return state;
    } catch (const FormatException&) {
        damaged();
    }
}

// The parameters are taken by value because the coroutine still needs them after the wait, when
// the caller's strings may be gone.
QCoro::Task<VaultSyncState> VaultSyncState::read(QString path, QString ownerUserId, QString vaultId, QString projectOrigin)
{
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await runInBackground(readStateFile, path);
    } catch (const FileSystemException&) {
        damaged();
    }
    if (!bytes) {
        // The fields follow the struct's order, vault before owner, while the parameters come
        // owner first. All are QString, so a swap would compile unnoticed.
        co_return VaultSyncState{std::move(vaultId), std::move(ownerUserId), std::move(projectOrigin), {}, std::nullopt, {}};
    }
    VaultSyncState state = decode(*bytes);
    if (state.vaultId != vaultId || state.ownerUserId != ownerUserId || state.projectOrigin != projectOrigin) {
        throw SupabaseVaultSyncException(supabase_vault_sync_messages::otherAccountState);
    }
    co_return state;
}

QCoro::Task<> VaultSyncState::write(QString path, DurableFile::Hooks hooks) const
{
    // Encoded before the first wait, so the file holds the state as it was at the call, and later
    // changes to this object do not reach it.
    QByteArray bytes = encode();
    co_await DurableFile::replaceAsync(std::move(path), std::move(bytes), std::move(hooks));
}

} // namespace app::detail
