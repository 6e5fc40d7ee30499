#include "palvex_pdf/vault_sync/supabase_vault_sync_state.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/data/library_name_rules.h"
#include "palvex_pdf/vault_sync/supabase_vault_sync_exception.h"
#include "palvex_pdf/vault_sync/supabase_vault_sync_messages.h"

namespace app::detail {
namespace {

[[noreturn]] void damaged() { throw SupabaseVaultSyncException(supabase_vault_sync_messages::localStateDamaged); }

bool isHash(const OrderedJson& value) { return value.is_string() && library_names::isLowerHex(jsonString(value), 64); }

OrderedJson hashArray(const std::set<QString>& hashes)
{
    OrderedJson array = OrderedJson::array();
    for (const QString& hash : hashes) {
        array.push_back(hash.toStdString());
    }
    return array;
}

std::set<QString> hashSet(const OrderedJson& array, std::size_t maximum)
{
    if (!array.is_array() || array.size() > maximum) {
        damaged();
    }
    std::set<QString> hashes;
    for (const OrderedJson& item : array) {
        if (!isHash(item)) {
            damaged();
        }
        hashes.insert(jsonString(item));
    }
    return hashes;
}

QString requiredText(const OrderedJson& object, const char* key)
{
    const OrderedJson* value = jsonMember(object, key);
    if (value == nullptr || !value->is_string()) {
        damaged();
    }
    return jsonString(*value);
}

// The file's bytes, one past the limit at most; none when there is no file.
std::optional<QByteArray> readBounded(const QString& path)
{
    if (!posix::exists(path)) {
        return std::nullopt;
    }
    return posix::readPrefix(path, VaultSyncState::maximumFileBytes + 1);
}

} // namespace

QString VaultSyncState::fileName(const QString& ownerUserId, const QString& vaultId)
{
    return QStringLiteral("supabase-vault-state-") + ownerUserId + QLatin1Char('-') + vaultId + QStringLiteral(".json");
}

QByteArray VaultSyncState::encode() const
{
    OrderedJson json = OrderedJson::object();
    json["version"] = 1;
    json["vaultId"] = vaultId.toStdString();
    json["ownerUserId"] = ownerUserId.toStdString();
    json["projectOrigin"] = projectOrigin.toStdString();
    json["seen"] = hashArray(seen);
    json["coveredFingerprint"] = coveredFingerprint ? OrderedJson(coveredFingerprint->toStdString()) : OrderedJson(nullptr);
    json["verifiedParts"] = hashArray(verifiedParts);
    return toJsonText(json);
}

VaultSyncState VaultSyncState::decode(QByteArrayView bytes)
{
    if (bytes.size() > maximumFileBytes) {
        damaged();
    }
    OrderedJson json;
    try {
        json = parseStrictJson(bytes);
    } catch (const FormatException&) {
        damaged();
    }
    const OrderedJson* version = jsonMember(json, "version");
    if (version == nullptr || !version->is_number_integer() || version->get<std::int64_t>() != 1) {
        damaged();
    }
    VaultSyncState state;
    state.vaultId = requiredText(json, "vaultId");
    state.ownerUserId = requiredText(json, "ownerUserId");
    state.projectOrigin = requiredText(json, "projectOrigin");
    const OrderedJson* seen = jsonMember(json, "seen");
    if (seen == nullptr) {
        damaged();
    }
    state.seen = hashSet(*seen, maximumSeen);
    if (const OrderedJson* covered = jsonMember(json, "coveredFingerprint"); covered != nullptr && !covered->is_null()) {
        if (!isHash(*covered)) {
            damaged();
        }
        state.coveredFingerprint = jsonString(*covered);
    }
    if (const OrderedJson* parts = jsonMember(json, "verifiedParts"); parts != nullptr && !parts->is_null()) {
        state.verifiedParts = hashSet(*parts, maximumVerifiedParts);
    }
    return state;
}

QCoro::Task<VaultSyncState> VaultSyncState::read(QString path, QString ownerUserId, QString vaultId, QString projectOrigin)
{
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await runInBackground(readBounded, path);
    } catch (const FileSystemException&) {
        damaged();
    }
    if (!bytes) {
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
    QByteArray bytes = encode();
    co_await DurableFile::replaceAsync(std::move(path), std::move(bytes), std::move(hooks));
}

} // namespace app::detail
