#include "palvex_pdf/vault_sync/dav_vault_sync_state.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_name_rules.h"
#include "palvex_pdf/vault_sync/sync_state_json.h"
#include "palvex_pdf/vault_sync/vault_sync_exception.h"
#include "palvex_pdf/vault_sync/vault_sync_messages.h"

#include <optional>

namespace app::detail {
namespace {

namespace state_json = sync_state_json;

[[noreturn]] void davStateDamaged() { throw VaultSyncException(vault_sync_messages::localStateDamaged); }

std::optional<QByteArray> readDavStateFile(const QString& path) { return state_json::readBounded(path, DavVaultSyncState::maximumFileBytes); }

QCoro::Task<std::optional<QByteArray>> readDavFileOf(QString path)
{
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await runInBackground(readDavStateFile, std::move(path));
    } catch (const FileSystemException&) {
        davStateDamaged();
    }
    co_return bytes;
}

// An older file that belongs to another vault is that vault's to take over, not this one's.
bool namesAnotherVault(QByteArrayView bytes, const QString& vaultId)
{
    OrderedJson json;
    try {
        json = parseStrictJson(bytes);
    } catch (const FormatException&) {
        return false;
    }
    const OrderedJson* named = jsonMember(json, "vaultId");
    if (named == nullptr || !named->is_string()) {
        return false;
    }
    const QString id = jsonString(*named);
    return library_names::isLowerHex(id, 32) && id != vaultId;
}

} // namespace

QString DavVaultSyncState::fileName(const QString& vaultId) { return QStringLiteral("vault-sync-state-") + vaultId + QStringLiteral(".json"); }

QByteArray DavVaultSyncState::encode() const
{
    OrderedJson json = OrderedJson::object();
    json["version"] = 1;
    json["vaultId"] = vaultId.toStdString();
    json["instanceUrl"] = instanceUrl.toStdString();
    json["userId"] = userId.toStdString();
    json["seen"] = state_json::hashArray(seen);
    return toJsonText(json);
}

DavVaultSyncState DavVaultSyncState::decode(QByteArrayView bytes)
{
    try {
        const OrderedJson json = state_json::parseVersion1(bytes, maximumFileBytes);
        DavVaultSyncState state;
        state.vaultId = state_json::requiredText(json, "vaultId");
        state.instanceUrl = state_json::requiredText(json, "instanceUrl");
        state.userId = state_json::requiredText(json, "userId");
        state.seen = state_json::requiredHashSet(json, "seen", maximumSeen);
        return state;
    } catch (const FormatException&) {
        davStateDamaged();
    }
}

QCoro::Task<DavVaultSyncState> DavVaultSyncState::read(QString directory, QString vaultId, QString instanceUrl, QString userId,
                                                        DurableFile::Hooks hooks)
{
    DavVaultSyncState fresh{std::move(vaultId), std::move(instanceUrl), std::move(userId), {}};
    std::optional<QByteArray> bytes = co_await readDavFileOf(directory + QLatin1Char('/') + fileName(fresh.vaultId));
    bool takenOver = false;
    if (!bytes) {
        bytes = co_await readDavFileOf(directory + QLatin1Char('/') + legacyFileName());
        if (!bytes) {
            co_return fresh;
        }
        if (bytes->size() > maximumFileBytes) {
            davStateDamaged();
        }
        if (namesAnotherVault(*bytes, fresh.vaultId)) {
            co_return fresh;
        }
        takenOver = true;
    }
    DavVaultSyncState state = decode(*bytes);
    if (state.vaultId != fresh.vaultId || state.instanceUrl != fresh.instanceUrl || state.userId != fresh.userId) {
        throw VaultSyncException(vault_sync_messages::wrongAccount);
    }
    if (takenOver) {
        co_await state.write(std::move(directory), std::move(hooks));
    }
    co_return state;
}

QCoro::Task<> DavVaultSyncState::write(QString directory, DurableFile::Hooks hooks) const
{
    QString path = directory + QLatin1Char('/') + fileName(vaultId);
    QByteArray bytes = encode();
    co_await DurableFile::replaceAsync(std::move(path), std::move(bytes), std::move(hooks));
}

} // namespace app::detail
