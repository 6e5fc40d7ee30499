#include "palvex_pdf/vault_sync/vault_sync_service.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/data/library_name_rules.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "palvex_pdf/vault/vault_snapshot_bundle.h"
#include "palvex_pdf/vault_sync/account_vault_identity.h"
#include "palvex_pdf/vault_sync/dav_exception.h"
#include "palvex_pdf/vault_sync/dav_vault_sync_state.h"
#include "palvex_pdf/vault_sync/nextcloud_dav_client.h"
#include "palvex_pdf/vault_sync/snapshot_pruning.h"

#include <QLoggingCategory>

#include <algorithm>

namespace app {
namespace {

Q_LOGGING_CATEGORY(lcDavVaultSync, "velmora.vault_sync.dav")

namespace dav_messages = vault_sync_messages;

[[noreturn]] void failDavRun(const QString& message) { throw VaultSyncException(message); }

const QString davBundleSuffix = QStringLiteral(".aead");
const QString workingFolderPrefix = QStringLiteral("ciphertext-");

// "<64 lower-case hex digits>.aead".
bool isDavBundleName(const QString& name)
{
    return name.size() == 64 + davBundleSuffix.size() && name.endsWith(davBundleSuffix) && library_names::isLowerHex(QStringView(name).left(64), 64);
}

QString bundleHashOf(const DavRemoteItem& bundle) { return bundle.path.last().chopped(davBundleSuffix.size()); }

void checkDavListing(const QList<DavRemoteItem>& listing)
{
    if (listing.size() > VaultSyncService::maximumBundles) {
        failDavRun(dav_messages::tooManyVersions);
    }
    for (const DavRemoteItem& item : listing) {
        const bool sized = item.contentLength && *item.contentLength >= 1 && *item.contentLength <= VaultSnapshotBundle::maximumBytes;
        if (item.isCollection || !isDavBundleName(item.path.last()) || !item.etag || item.etag->isEmpty() || !sized) {
            failDavRun(dav_messages::unexpectedObject);
        }
    }
}

// The objects of a downloaded bundle once its bytes hash to its name. Read whole (one past the
// format's limit, so an oversized file fails as such), on a worker.
VaultObjectMap openReceivedBundle(const QString& path, const QString& hash)
{
    const QByteArray bytes = posix::readPrefix(path, VaultSnapshotBundle::maximumBytes + 1);
    if (Sha256::hexOf(bytes) != hash) {
        failDavRun(dav_messages::verificationFailed);
    }
    VaultObjectMap objects;
    // The decoded values are views into `bytes`, which goes with this call: each is copied.
    for (const VaultSealedObjectView& object : VaultSnapshotBundle::decode(bytes)) {
        objects.put({object.path, object.bytes.toByteArray()});
    }
    return objects;
}

struct OutgoingBundle {
    QByteArray bytes;
    QString hash;
};

OutgoingBundle encodeOutgoingBundle(const VaultObjectMap& objects)
{
    QByteArray bytes;
    try {
        bytes = VaultSnapshotBundle::encode(objects);
    } catch (const FormatException&) {
        failDavRun(dav_messages::tooLarge);
    }
    QString hash = Sha256::hexOf(bytes);
    return {std::move(bytes), std::move(hash)};
}

void writeOutgoing(const QString& path, const QByteArray& bytes) { DurableFile::createExclusive(path, bytes); }

void sweepWorkingFolders(const QString& stateDirectory) { sweepAbandonedTempDirs(stateDirectory, {workingFolderPrefix}); }

} // namespace

// One run's working state.
class VaultSyncService::Run {
public:
    explicit Run(VaultSyncService& service) : s_(service), vault_(service.repository_) {}

    QCoro::Task<VaultSyncReport> execute()
    {
        checkAccount();
        co_await readState();
        // A run that was killed left its working folder, up to two bundles, behind; a live run
        // holds its own, so the sweep passes it over.
        co_await runInBackground(sweepWorkingFolders, s_.stateDirectory_);
        PrivateTempDir work(s_.stateDirectory_, workingFolderPrefix);
        try {
            co_await remoteSteps(work);
        } catch (const VaultSyncException&) {
            throw;
        } catch (const DavException&) {
            failDavRun(dav_messages::connectionFailed);
        } catch (const FormatException&) {
            failDavRun(dav_messages::damagedVersion);
        }
        work.remove();
        co_return report_;
    }

private:
    // Step 1.
    void checkAccount()
    {
        if (!vault_.isUnlocked()) {
            failDavRun(dav_messages::unlockFirst);
        }
        if (!vault_.matchesCloudAccount(s_.account_.comparableInstanceUrl(), s_.account_.userId())) {
            failDavRun(dav_messages::wrongAccount);
        }
        vaultId_ = vault_.vaultId();
        if (!account_vault_identity::isVaultId(vaultId_)) {
            failDavRun(dav_messages::invalidVaultId);
        }
        folder_ = QStringList{QStringLiteral(".pdfvelmora-vault-v1"), vaultId_, QStringLiteral("snapshots")};
    }

    // Step 2.
    QCoro::Task<> readState()
    {
        posix::makeFolders(s_.stateDirectory_);
        QString directory = s_.stateDirectory_;
        QString vault = vaultId_;
        QString url = s_.account_.comparableInstanceUrl();
        QString user = s_.account_.userId();
        DurableFile::Hooks hooks = s_.stateWriteHooks_;
        state_ = co_await detail::DavVaultSyncState::read(std::move(directory), std::move(vault), std::move(url), std::move(user), std::move(hooks));
        if (vault_.needsRestore()) {
            // A vault that lost its manifest pulls everything again.
            state_.seen.clear();
        }
    }

    QCoro::Task<> writeState()
    {
        QString directory = s_.stateDirectory_;
        DurableFile::Hooks hooks = s_.stateWriteHooks_;
        co_await state_.write(std::move(directory), std::move(hooks));
    }

    [[nodiscard]] QStringList remote(const QString& name) const { return folder_ + QStringList{name}; }

    // Steps 4 to 11.
    QCoro::Task<> remoteSteps(const PrivateTempDir& work)
    {
        QStringList folder = folder_;
        co_await s_.client_.ensureDirectory(std::move(folder));
        QStringList listed = folder_;
        listing_ = co_await s_.client_.listDirectory(std::move(listed));
        checkDavListing(listing_);
        std::sort(listing_.begin(), listing_.end(), [](const DavRemoteItem& a, const DavRemoteItem& b) { return a.path.last() < b.path.last(); });

        if ((vault_.needsRestore() || (vault_.joinedFromPairing() && state_.seen.empty())) && listing_.isEmpty()) {
            failDavRun(dav_messages::nothingToRestore);
        }
        // Names no longer listed were deleted and are never listed again; keeping them would let
        // `seen` outgrow what the state file may hold.
        std::erase_if(state_.seen, [this](const QString& hash) { return !isListed(hash); });
        for (qsizetype position = 0; position < listing_.size(); ++position) {
            if (!state_.seen.contains(bundleHashOf(listing_[position]))) {
                co_await pull(work, position);
            }
        }
        if (vault_.needsRestore()) {
            failDavRun(dav_messages::restoreFailed);
        }

        QString url = s_.account_.comparableInstanceUrl();
        QString user = s_.account_.userId();
        co_await vault_.bindCloudAccount(std::move(url), std::move(user));
        const std::set<QString> mergedBeforeExport = state_.seen;
        const VaultObjectMap objects = co_await vault_.exportEncryptedObjects();
        const OutgoingBundle bundle = co_await runInBackground(encodeOutgoingBundle, objects);
        co_await push(work, bundle);

        state_.seen.insert(bundle.hash);
        co_await prune(mergedBeforeExport, bundle.hash);
        co_await writeState();
    }

    [[nodiscard]] bool isListed(const QString& hash) const
    {
        return std::any_of(listing_.begin(), listing_.end(), [&hash](const DavRemoteItem& item) { return bundleHashOf(item) == hash; });
    }

    // Step 6 for one bundle of the listing: only the version listed, and only if its bytes are
    // the ones its name promises.
    QCoro::Task<> pull(const PrivateTempDir& work, qsizetype position)
    {
        const DavRemoteItem item = listing_[position];
        const QString hash = bundleHashOf(item);
        QString local = work.filePath(QStringLiteral("received-%1.aead").arg(position));
        QString destination = local;
        std::optional<QString> etag = item.etag;
        QStringList path = item.path;
        (void)co_await s_.client_.downloadFile(std::move(destination), std::move(etag), std::move(path));
        VaultObjectMap objects = co_await runInBackground(openReceivedBundle, local, hash);
        co_await vault_.mergeEncryptedObjects(std::move(objects));
        state_.seen.insert(hash);
        co_await writeState();
        posix::removeFile(local);
        ++report_.downloaded;
    }

    // Step 10: the bundle goes up as a new file unless it is there already.
    QCoro::Task<> push(const PrivateTempDir& work, const OutgoingBundle& bundle)
    {
        const QString name = bundle.hash + davBundleSuffix;
        QStringList looked = remote(name);
        if (co_await s_.client_.stat(std::move(looked))) {
            co_return;
        }
        if (listing_.size() >= maximumBundles) {
            failDavRun(dav_messages::versionLimit);
        }
        const QString outgoing = work.filePath(QStringLiteral("outgoing.aead"));
        co_await runInBackground(writeOutgoing, outgoing, bundle.bytes);
        bool conflicted = false;
        try {
            QStringList target = remote(name);
            QString file = outgoing;
            (void)co_await s_.client_.uploadNewFile(std::move(target), std::move(file));
            report_.uploaded = true;
        } catch (const DavConflictException&) {
            conflicted = true;
        }
        // A conflict means another device stored the same bundle meanwhile, unless nothing is there.
        QStringList relooked = remote(name);
        if (conflicted && !co_await s_.client_.stat(std::move(relooked))) {
            throw DavConflictException(QStringLiteral("The file already exists or changed."));
        }
    }

    // With this run's bundle stored, the bundles it merged before its export are held in it:
    // they go, but for the newest (a device that has just listed them still finds them), each
    // only in the version listed. A failure leaves the rest to a later run.
    QCoro::Task<> prune(const std::set<QString>& mergedBeforeExport, const QString& own)
    {
        QList<snapshot_pruning::Candidate> candidates;
        for (const DavRemoteItem& item : listing_) {
            candidates.append({bundleHashOf(item), item.lastModified ? std::optional<std::int64_t>(item.lastModified->toMSecsSinceEpoch()) : std::nullopt});
        }
        if (!isListed(own)) {
            candidates.append({own, std::nullopt});
        }
        const QSet<QString> doomed = snapshot_pruning::prunable(std::move(candidates), mergedBeforeExport, own);
        QSet<QString> removed;
        for (const DavRemoteItem& item : std::as_const(listing_)) {
            const QString hash = bundleHashOf(item);
            if (!doomed.contains(hash)) {
                continue;
            }
            try {
                QStringList path = item.path;
                QString etag = *item.etag;
                (void)co_await s_.client_.deleteFile(std::move(path), std::move(etag));
                removed.insert(hash);
            } catch (const std::exception& error) {
                qCWarning(lcDavVaultSync) << "pruning of merged bundles stopped:" << error.what();
                break;
            }
        }
        // `seen` holds only listed names besides `own` already (trimmed before the pulls).
        for (const QString& hash : std::as_const(removed)) {
            state_.seen.erase(hash);
        }
    }

    VaultSyncService& s_;
    VaultRepository& vault_;
    QString vaultId_;
    QStringList folder_;
    detail::DavVaultSyncState state_;
    QList<DavRemoteItem> listing_;
    VaultSyncReport report_;
};

VaultSyncService::VaultSyncService(VaultRepository& repository, NextcloudDavClient& client, NextcloudAccount account, QString stateDirectory)
    : repository_(repository), client_(client), account_(std::move(account)), stateDirectory_(std::move(stateDirectory))
{
}

QCoro::Task<VaultSyncReport> VaultSyncService::sync()
{
    Run run(*this);
    co_return co_await run.execute();
}

} // namespace app
