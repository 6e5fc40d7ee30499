/*
 * Turns a vault's sync state into bounded, versioned JSON and back, and decides which stored state
 * a vault may continue from. The read path looks for the vault's own file, then for the older
 * shared one, and compares the vault and account found there with those asked for. A state taken
 * from the older file is written under the vault's own name before it is returned. Bytes are
 * fetched in the background, and format errors met while parsing or decoding end as the same
 * "damaged" failure.
 */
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

// An empty result means to read that there is no such file, so it goes on to the next source. A
// FileSystemException becomes the damaged failure instead, so a file that cannot be read is not
// mistaken for a first run.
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

// A file's JSON within the size limit; anything else is the "damaged" failure.
OrderedJson parseDavState(QByteArrayView bytes)
{
    try {
        return state_json::parseBounded(bytes, DavVaultSyncState::maximumFileBytes);
    } catch (const FormatException&) {
        davStateDamaged();
    }
}

DavVaultSyncState davStateOf(const OrderedJson& json)
{
    try {
        // The version comes first, so a file of another version is refused before its members are
        // interpreted.
        state_json::requireVersion1(json);
        DavVaultSyncState state;
        state.vaultId = state_json::requiredText(json, "vaultId");
        state.instanceUrl = state_json::requiredText(json, "instanceUrl");
        state.userId = state_json::requiredText(json, "userId");
        state.seen = state_json::requiredHashSet(json, "seen", DavVaultSyncState::maximumSeen);
        return state;
    } catch (const FormatException&) {
        davStateDamaged();
    }
}

// An older file that belongs to another vault is that vault's to take over, not this one's,
// whatever else it holds.
bool namesAnotherVault(const OrderedJson& json, const QString& vaultId)
{
    // A missing or non-text id does not name another vault; the file then goes on to the full
    // decode, which judges it.
    const OrderedJson* named = jsonMember(json, "vaultId");
    if (named == nullptr || !named->is_string()) {
        return false;
    }
    const QString id = jsonString(*named);
    // Only 32 lowercase hex digits that differ from our id count. A malformed id such as "abc"
    // goes on to the full decode and the comparison in read, rather than being passed over
    // quietly.
    return library_names::isLowerHex(id, 32) && id != vaultId;
}

} // namespace

QString DavVaultSyncState::fileName(const QString& vaultId) { return QStringLiteral("vault-sync-state-") + vaultId + QStringLiteral(".json"); }

QByteArray DavVaultSyncState::encode() const
{
    // These member names must stay in step with davStateOf, which requires each of them.
    OrderedJson json = OrderedJson::object();
    json["version"] = 1;
    json["vaultId"] = vaultId.toStdString();
    json["instanceUrl"] = instanceUrl.toStdString();
    json["userId"] = userId.toStdString();
    json["seen"] = state_json::hashArray(seen);
    return toJsonText(json);
}

DavVaultSyncState DavVaultSyncState::decode(QByteArrayView bytes) { return davStateOf(parseDavState(bytes)); }

QCoro::Task<DavVaultSyncState> DavVaultSyncState::read(QString directory, QString vaultId, QString instanceUrl, QString userId,
                                                        DurableFile::Hooks hooks)
{
    // The parameters are moved from here, so the ids are taken from `fresh` below.
    DavVaultSyncState fresh{std::move(vaultId), std::move(instanceUrl), std::move(userId), {}};
    const std::optional<QByteArray> own = co_await readDavFileOf(directory + QLatin1Char('/') + fileName(fresh.vaultId));
    DavVaultSyncState state;
    bool takenOver = false;
    if (own) {
        state = decode(*own);
    } else {
        const std::optional<QByteArray> older = co_await readDavFileOf(directory + QLatin1Char('/') + legacyFileName());
        if (!older) {
            co_return fresh;
        }
        // Parsing is kept apart from davStateOf so that ownership is settled first: another
        // vault's file with a broken "seen" list gives a fresh state, not a failure.
        const OrderedJson json = parseDavState(*older);
        if (namesAnotherVault(json, fresh.vaultId)) {
            co_return fresh;
        }
        state = davStateOf(json);
        takenOver = true;
    }
    // Holds for both sources: an older file that names this vault but another user fails here
    // instead of giving a fresh state.
    if (state.vaultId != fresh.vaultId || state.instanceUrl != fresh.instanceUrl || state.userId != fresh.userId) {
        throw VaultSyncException(vault_sync_messages::wrongAccount);
    }
    // Written only after the comparison, so a foreign state is not copied. The next read finds the
    // vault's own file and no longer consults the older one.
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
