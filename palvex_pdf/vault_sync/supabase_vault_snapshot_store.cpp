/*
 * Keeps a vault's encrypted snapshots in a storage bucket under names made from their SHA-256, so
 * that each download can be checked against its own name. Whole bundles lie in "snapshots",
 * descriptors in "snapshots-v2" and the parts in "objects", all below "<owner>/<vault>". Downloads
 * go through `boundedDownload` and uploads through `immutableUpload`, which falls back on the
 * former when the bucket refuses an object. The account is checked before a storage request and
 * again after it succeeds, because the session can change while a coroutine is suspended.
 */
#include "palvex_pdf/vault_sync/supabase_vault_snapshot_store.h"

#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/account/platform/backend/backend_storage_error.h"
#include "palvex_pdf/account/velmora_account_service.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/data/library_name_rules.h"
#include "palvex_pdf/vault_sync/account_vault_identity.h"
#include "palvex_pdf/vault_sync/supabase_vault_realtime_signal.h"
#include "palvex_pdf/vault_sync/supabase_vault_sync_exception.h"

#include <algorithm>

namespace app {
namespace {

const QString vaultBucket = QStringLiteral("pdf-velmora-vault");
const QString bundleSuffix = QStringLiteral(".aead");
const QString descriptorSuffix = QStringLiteral(".json");
// Serves both as the page size of `listFolder` and as the batch size of `removeSnapshots`.
constexpr int listingPage = 100;

[[noreturn]] void snapshotStoreFailure(const char* message) { throw SupabaseVaultSyncException(QString::fromUtf8(message)); }

void requireVaultId(const QString& vaultId)
{
    if (!account_vault_identity::isVaultId(vaultId)) {
        throw FormatException(QStringLiteral("Invalid encrypted vault ID."));
    }
}

bool isSnapshotHash(const QString& hash) { return library_names::isLowerHex(hash, 64); }

void requireSnapshotHash(const QString& hash)
{
    if (!isSnapshotHash(hash)) {
        throw FormatException(QStringLiteral("Invalid encrypted snapshot hash."));
    }
}

// A size the server did not report is refused like 0 or a negative one; a size equal to the bound
// still passes. The bound depends on the kind, as descriptors and bundles have separate limits.
void requireKindSize(bool isV2, std::optional<std::int64_t> size)
{
    const std::int64_t bound = isV2 ? SupabaseVaultSnapshotStore::maximumDescriptorBytes : SupabaseVaultSnapshotStore::maximumBundleBytes;
    if (!size || *size < 1 || *size > bound) {
        snapshotStoreFailure(isV2 ? "Un descriptor cifrado de la nube supera el tamaño permitido."
                                  : "Una versión cifrada de la nube supera el tamaño permitido.");
    }
}

// Turns a storage entry into a snapshot by cutting the suffix off its name: 64 hex digits followed
// by ".aead" lose 5 characters and leave the hash. An entry that does not fit throws instead of
// being skipped, so one stray object makes the whole listing fail.
VaultCloudSnapshot listedSnapshot(const BackendStorageEntry& entry, bool isV2)
{
    const QString& suffix = isV2 ? descriptorSuffix : bundleSuffix;
    if (!entry.name.endsWith(suffix)) {
        snapshotStoreFailure("La carpeta cifrada contiene un objeto inesperado.");
    }
    VaultCloudSnapshot snapshot{entry.name.chopped(suffix.size()), 0, isV2, entry.createdAt};
    requireSnapshotHash(snapshot.hash);
    const std::optional<std::int64_t> size = entry.size();
    requireKindSize(isV2, size);
    snapshot.size = *size;
    return snapshot;
}

// Both snapshots must have a `createdAt`, which is dereferenced unchecked; `orderedKind` passes
// only the timed ones. Equal times fall back to the hash, which keeps the order the same from run
// to run.
bool newerFirst(const VaultCloudSnapshot& a, const VaultCloudSnapshot& b)
{
    if (a.createdAt->microsecondsSinceEpoch() != b.createdAt->microsecondsSinceEpoch()) {
        return a.createdAt->microsecondsSinceEpoch() > b.createdAt->microsecondsSinceEpoch();
    }
    return a.hash < b.hash;
}

// "The newer first when both have a time, else by hash" is no order once timed and untimed
// snapshots mix (a timed pair can contradict the hashes of an untimed one between them), and
// sorting by a relation that is no strict weak order is undefined.
QList<VaultCloudSnapshot> orderedKind(QList<VaultCloudSnapshot> kind)
{
    QList<VaultCloudSnapshot> timed;
    QList<VaultCloudSnapshot> untimed;
    for (VaultCloudSnapshot& snapshot : kind) {
        (snapshot.createdAt ? timed : untimed).append(std::move(snapshot));
    }
    std::sort(timed.begin(), timed.end(), newerFirst);
    std::sort(untimed.begin(), untimed.end(), [](const VaultCloudSnapshot& a, const VaultCloudSnapshot& b) { return a.hash < b.hash; });
    QList<VaultCloudSnapshot> out;
    out.reserve(timed.size() + untimed.size());
    // Interleaved by hash, each run kept in its own order: a timed snapshot goes before the
    // untimed ones whose hash is not smaller than its own. Written out because std::merge asks
    // for both runs sorted by the one comparison, which the timed run is not.
    qsizetype t = 0;
    qsizetype u = 0;
    while (t < timed.size() || u < untimed.size()) {
        // Once one run is used up the other is taken to its end. Timed hashes c, a (c the newer)
        // with an untimed b give b, c, a: b is smaller than c and goes first, then the timed run
        // follows in its own order. On equal hashes the timed one goes first.
        const bool takeTimed = u == untimed.size() || (t < timed.size() && !(untimed[u].hash < timed[t].hash));
        out.append(std::move(takeTimed ? timed[t++] : untimed[u++]));
    }
    return out;
}

// Counting 400 as absent can at worst cost a needless upload attempt: `immutableUpload` does not
// overwrite, and it compares the stored bytes when it is refused.
bool isAbsentAnswer(const BackendStorageError& error) { return error.status() == 404 || error.status() == 400; }

} // namespace

SupabaseVaultSnapshotStore::SupabaseVaultSnapshotStore(BackendClient& client, VelmoraAccountService& accounts, QString ownerUserId,
                                                       QString projectOrigin)
    : client_(client), accounts_(accounts), owner_(std::move(ownerUserId)), projectOrigin_(std::move(projectOrigin))
{
    // Only the owner is fixed for the life of the store and checked here; vault ids come with each
    // call and are checked there.
    if (!account_vault_identity::isOwnerUserId(owner_)) {
        throw FormatException(QStringLiteral("Invalid PDF VELMORA account ID."));
    }
}

// Throws unless a confirmed account is current and both the account service and the backend client
// name this owner. Being synchronous, it can also run inside the download callback.
void SupabaseVaultSnapshotStore::checkAccount() const
{
    const std::optional<VelmoraAccount> account = accounts_.currentAccount();
    if (!account || !account->emailConfirmed || account->id != owner_ || client_.auth().currentUserId() != owner_) {
        snapshotStoreFailure("Iniciá sesión con la cuenta PDF VELMORA vinculada a esta Bóveda.");
    }
}

// Joins the ids without looking at them, so a caller must have run `requireVaultId` first;
// otherwise a slash in the id could lead to another folder.
QString SupabaseVaultSnapshotStore::vaultFolder(const QString& vaultId) const { return owner_ + QLatin1Char('/') + vaultId; }

// Every argument of a call inside co_await below is a moved local: GCC 12 destroys temporaries
// written inside a co_await expression twice.

QCoro::Task<> SupabaseVaultSnapshotStore::verifyAccount()
{
    checkAccount();
    // The token itself is not used; the call counts because it throws when no verified token can
    // be had. The second check covers an account switch during the wait.
    [[maybe_unused]] const QString token = co_await accounts_.verifiedAccessToken();
    checkAccount();
}

// Collects a folder page by page, using the number of entries held so far as the next offset. A
// page shorter than 100 ends it: 250 entries arrive as 100, 100 and 50, while exactly 200 need a
// third, empty page. The limit is tested after each page, so an oversized folder stops the loop
// early.
QCoro::Task<QList<BackendStorageEntry>> SupabaseVaultSnapshotStore::listFolder(QString prefix)
{
    QList<BackendStorageEntry> entries;
    while (true) {
        BackendListOptions page;
        page.limit = listingPage;
        page.offset = static_cast<int>(entries.size());
        QString bucket = vaultBucket;
        QString folder = prefix;
        checkAccount();
        const QList<BackendStorageEntry> received = co_await client_.storage().list(std::move(bucket), std::move(folder), std::move(page));
        checkAccount();
        entries.append(received);
        if (entries.size() > maximumListedSnapshots) {
            snapshotStoreFailure("Hay demasiadas versiones cifradas en la nube. Conservá la copia local.");
        }
        if (received.size() < listingPage) {
            co_return entries;
        }
    }
}

QCoro::Task<QList<VaultCloudSnapshot>> SupabaseVaultSnapshotStore::list(QString vaultId)
{
    requireVaultId(vaultId);
    QString bundleFolder = vaultFolder(vaultId) + QStringLiteral("/snapshots");
    QString descriptorFolder = vaultFolder(vaultId) + QStringLiteral("/snapshots-v2");
    const QList<BackendStorageEntry> bundles = co_await listFolder(std::move(bundleFolder));
    const QList<BackendStorageEntry> descriptors = co_await listFolder(std::move(descriptorFolder));
    // Each folder has passed the limit by itself, but the two share it, so their sum is tested as
    // well.
    if (bundles.size() + descriptors.size() > maximumListedSnapshots) {
        snapshotStoreFailure("Hay demasiadas versiones cifradas en la nube. Conservá la copia local.");
    }
    QList<VaultCloudSnapshot> snapshots;
    for (const BackendStorageEntry& entry : bundles) {
        snapshots.append(listedSnapshot(entry, false));
    }
    for (const BackendStorageEntry& entry : descriptors) {
        snapshots.append(listedSnapshot(entry, true));
    }
    co_return inListingOrder(std::move(snapshots));
}

// Puts all descriptors before all bundles, whatever their times: a bundle stored today still
// follows a descriptor from last year. Within each kind `orderedKind` decides.
QList<VaultCloudSnapshot> SupabaseVaultSnapshotStore::inListingOrder(QList<VaultCloudSnapshot> snapshots)
{
    QList<VaultCloudSnapshot> v1;
    QList<VaultCloudSnapshot> v2;
    for (VaultCloudSnapshot& snapshot : snapshots) {
        (snapshot.isV2 ? v2 : v1).append(std::move(snapshot));
    }
    QList<VaultCloudSnapshot> out = orderedKind(std::move(v2));
    out.append(orderedKind(std::move(v1)));
    return out;
}

// Returns the object only if its length and SHA-256 are exactly those expected. The digest is fed
// chunk by chunk as the bytes arrive, so no second pass over them is needed. The callback refers
// to locals of this coroutine, which stay alive because the transfer is awaited here.
QCoro::Task<QByteArray> SupabaseVaultSnapshotStore::boundedDownload(QString path, QString hash, std::int64_t expectedSize, std::int64_t maximum)
{
    checkAccount();
    QByteArray bytes;
    // Memory is reserved up front from the expected size, capped by `maximum`; callers check the
    // size or take it from bytes they already hold.
    bytes.reserve(static_cast<qsizetype>(std::min(expectedSize, maximum)));
    Sha256 digest;
    // A piece that would carry the object past its size stops the transfer there, so nothing
    // beyond the bound is ever held; throwing here cancels the download.
    BackendStorage::ChunkCallback onChunk = [&](QByteArrayView chunk) {
        checkAccount();
        // The test comes before the append: with 10 bytes expected and 8 held, a chunk of 3 would
        // make 11 and is refused unstored.
        if (bytes.size() + chunk.size() > expectedSize || bytes.size() + chunk.size() > maximum) {
            snapshotStoreFailure("Una versión cifrada de la nube supera el tamaño permitido.");
        }
        digest.update(chunk);
        bytes.append(chunk);
    };
    BackendDownloadOptions options;
    options.idle = downloadStall;
    QString bucket = vaultBucket;
    const std::int64_t received = co_await client_.storage().download(std::move(bucket), std::move(path), std::move(onChunk), std::move(options));
    checkAccount();
    // The callback stops only what is too long; a transfer that ends early is caught here, and so
    // are bytes of the right length with another content.
    if (received != expectedSize || bytes.size() != expectedSize || Sha256::hex(digest.finish()) != hash) {
        snapshotStoreFailure("Una versión cifrada de la nube no superó la verificación.");
    }
    co_return bytes;
}

QCoro::Task<QByteArray> SupabaseVaultSnapshotStore::download(QString vaultId, VaultCloudSnapshot snapshot)
{
    requireVaultId(vaultId);
    requireSnapshotHash(snapshot.hash);
    const std::int64_t bound = snapshot.isV2 ? maximumDescriptorBytes : maximumBundleBytes;
    // `snapshot` comes from the caller, so its size is tested again here even if `list` produced
    // it; the size also sets how much is reserved.
    if (snapshot.size < 1 || snapshot.size > bound) {
        snapshotStoreFailure("Una versión cifrada de la nube supera el tamaño permitido.");
    }
    QString path = vaultFolder(vaultId) + (snapshot.isV2 ? QStringLiteral("/snapshots-v2/") : QStringLiteral("/snapshots/")) + snapshot.hash +
                   (snapshot.isV2 ? descriptorSuffix : bundleSuffix);
    // `path` was built from the hash above, so the hash can be moved away now.
    co_return co_await boundedDownload(std::move(path), std::move(snapshot.hash), snapshot.size, bound);
}

QCoro::Task<QByteArray> SupabaseVaultSnapshotStore::downloadPart(QString vaultId, VaultSnapshotV2Part part)
{
    requireVaultId(vaultId);
    requireSnapshotHash(part.hash);
    if (part.size < 1 || part.size > maximumPartBytes) {
        snapshotStoreFailure("Fragmento cifrado inválido.");
    }
    QString path = vaultFolder(vaultId) + QStringLiteral("/objects/") + part.hash + bundleSuffix;
    co_return co_await boundedDownload(std::move(path), std::move(part.hash), part.size, maximumPartBytes);
}

// True means this call stored the object, false that the bucket already held the same bytes. If
// the object is missing after a refusal, or differs, the exception from `boundedDownload` reaches
// the caller.
QCoro::Task<bool> SupabaseVaultSnapshotStore::immutableUpload(QString path, QString hash, QByteArray bytes)
{
    checkAccount();
    BackendUploadOptions options;
    options.cacheControl = QStringLiteral("0");
    options.upsert = false;
    // Taken before `bytes` is moved into the upload, since the comparison after a refusal needs
    // the length. `path` is copied for the same reason.
    const auto size = static_cast<std::int64_t>(bytes.size());
    QString bucket = vaultBucket;
    QString uploadPath = path;
    // A flag carries the refusal out of the handler, because C++ does not allow `co_await` inside
    // a catch block.
    bool refused = false;
    try {
        co_await client_.storage().upload(std::move(bucket), std::move(uploadPath), std::move(bytes), std::move(options));
    } catch (const BackendStorageError&) {
        // Every storage error lands here, not only a conflict, so it is the download below that
        // tells an existing object from a real failure. Exceptions of other types pass straight
        // through.
        refused = true;
    }
    if (refused) {
        // The object may be there already (another device, or an earlier run cut short): the
        // upload counts as done only when the bucket holds exactly these bytes.
        [[maybe_unused]] const QByteArray existing = co_await boundedDownload(std::move(path), std::move(hash), size, size);
        co_return false;
    }
    checkAccount();
    co_return true;
}

// Asks for the object's info first, to avoid sending a part that is already there. The bytes must
// hash to the name they are stored under, or `downloadPart` would later reject them.
QCoro::Task<bool> SupabaseVaultSnapshotStore::uploadPartIfMissing(QString vaultId, QString hash, QByteArray bytes)
{
    requireVaultId(vaultId);
    requireSnapshotHash(hash);
    if (bytes.isEmpty() || bytes.size() > maximumPartBytes || Sha256::hexOf(bytes) != hash) {
        snapshotStoreFailure("Fragmento cifrado inválido.");
    }
    QString path = vaultFolder(vaultId) + QStringLiteral("/objects/") + hash + bundleSuffix;
    QString bucket = vaultBucket;
    QString infoPath = path;
    checkAccount();
    bool present = true;
    try {
        [[maybe_unused]] const BackendObjectInfo info = co_await client_.storage().info(std::move(bucket), std::move(infoPath));
    } catch (const BackendStorageError& error) {
        // Only an absent answer leads to an upload; any other storage error is passed on, as it
        // says nothing about whether the part exists.
        if (!isAbsentAnswer(error)) {
            throw;
        }
        present = false;
    }
    checkAccount();
    // Presence under the name is enough here and the content is not fetched; its hash is checked
    // when `downloadPart` reads it. If another device stores the part after this answer, the
    // refused upload is settled in `immutableUpload`.
    if (present) {
        co_return false;
    }
    co_return co_await immutableUpload(std::move(path), std::move(hash), std::move(bytes));
}

// Goes to the upload without asking for info first, so a descriptor already stored shows up as a
// refusal, is downloaded, compared and reported as false. The decoded value is dropped: decoding
// serves only to stop bytes that are no descriptor before they are sent.
QCoro::Task<bool> SupabaseVaultSnapshotStore::uploadV2IfMissing(QString vaultId, QString hash, QByteArray bytes)
{
    requireVaultId(vaultId);
    requireSnapshotHash(hash);
    if (bytes.isEmpty() || bytes.size() > maximumDescriptorBytes || Sha256::hexOf(bytes) != hash) {
        snapshotStoreFailure("Descriptor cifrado inválido.");
    }
    (void)VaultSnapshotV2::decode(bytes);
    QString path = vaultFolder(vaultId) + QStringLiteral("/snapshots-v2/") + hash + descriptorSuffix;
    co_return co_await immutableUpload(std::move(path), std::move(hash), std::move(bytes));
}

// Lists the owner's folder, whose entries are named after vaults, and looks for a name other than
// `vaultId`. An empty folder or this vault alone gives false.
QCoro::Task<bool> SupabaseVaultSnapshotStore::hasOtherVaultSnapshots(QString vaultId)
{
    requireVaultId(vaultId);
    checkAccount();
    BackendListOptions all;
    // One more than the limit is requested, so that a single request can tell a full folder from
    // an overfull one.
    all.limit = maximumListedSnapshots + 1;
    QString bucket = vaultBucket;
    QString ownerFolder = owner_;
    const QList<BackendStorageEntry> entries = co_await client_.storage().list(std::move(bucket), std::move(ownerFolder), std::move(all));
    checkAccount();
    // A name that is no vault id makes the answer an exception rather than a guess, so false is
    // returned only when each entry was understood.
    const bool unreadable = entries.size() > maximumListedSnapshots ||
                            std::any_of(entries.begin(), entries.end(), [](const BackendStorageEntry& entry) { return !account_vault_identity::isVaultId(entry.name); });
    if (unreadable) {
        snapshotStoreFailure("No se pudo verificar qué Bóvedas cifradas hay en la cuenta.");
    }
    co_return std::any_of(entries.begin(), entries.end(), [&vaultId](const BackendStorageEntry& entry) { return entry.name != vaultId; });
}

// Deletes in batches of 100, so 250 snapshots take three requests and an empty list takes none.
// The result holds only hashes whose paths the server reported as deleted. A throw in a later
// batch loses the set but does not undo the batches before it.
QCoro::Task<QSet<QString>> SupabaseVaultSnapshotStore::removeSnapshots(QString vaultId, QList<VaultCloudSnapshot> snapshots)
{
    requireVaultId(vaultId);
    QSet<QString> removed;
    for (qsizetype first = 0; first < snapshots.size(); first += listingPage) {
        // Maps each path back to its hash, since the server answers with paths. The same hash as
        // bundle and as descriptor gives two paths but one entry in the result.
        QHash<QString, QString> hashOfPath;
        for (const VaultCloudSnapshot& snapshot : snapshots.mid(first, listingPage)) {
            requireSnapshotHash(snapshot.hash);
            hashOfPath.insert(vaultFolder(vaultId) + (snapshot.isV2 ? QStringLiteral("/snapshots-v2/") : QStringLiteral("/snapshots/")) + snapshot.hash +
                                  (snapshot.isV2 ? descriptorSuffix : bundleSuffix),
                              snapshot.hash);
        }
        QString bucket = vaultBucket;
        QStringList paths = hashOfPath.keys();
        checkAccount();
        const QStringList deleted = co_await client_.storage().remove(std::move(bucket), std::move(paths));
        checkAccount();
        for (const QString& path : deleted) {
            // Paths that were not asked for in this batch are ignored.
            if (hashOfPath.contains(path)) {
                removed.insert(hashOfPath.value(path));
            }
        }
    }
    co_return removed;
}

QCoro::Task<> SupabaseVaultSnapshotStore::notifyVerifiedUpload(QString vaultId)
{
    requireVaultId(vaultId);
    // `publish` returns quietly when the account does not fit; this check turns that case into an
    // exception.
    checkAccount();
    // The signal is never started, so it only sends. It lives in this coroutine's frame until the
    // publication has ended.
    SupabaseVaultRealtimeSignal signal(accounts_, client_, owner_, std::move(vaultId));
    co_await signal.publish();
}

} // namespace app
