/*
 * Brings an unlocked vault and its account's bucket to the same state in one pass. A run checks
 * that vault, account and device belong together, then pulls and merges the listed snapshots that
 * the saved state does not mark as seen. It then captures the merged vault and, unless the bucket
 * already covers it, uploads parts first and the descriptor last, reading the new descriptor back.
 * The order matters: pulling before the capture lets the new descriptor stand for the merged
 * snapshots, and that is what permits pruning them afterwards. The state file is rewritten after
 * each pulled snapshot, so an interrupted run resumes from there.
 */
#include "palvex_pdf/vault_sync/supabase_vault_sync.h"

#include "palvex_pdf/account/platform/backend/backend_storage_error.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/network_exception.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/data/library_name_rules.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "palvex_pdf/vault/vault_snapshot_bundle.h"
#include "palvex_pdf/vault_sync/account_vault_identity.h"
#include "palvex_pdf/vault_sync/snapshot_pruning.h"
#include "palvex_pdf/vault_sync/supabase_vault_snapshot_store.h"
#include "palvex_pdf/vault_sync/supabase_vault_sync_part_cache.h"
#include "palvex_pdf/vault_sync/supabase_vault_sync_state.h"

#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

namespace app {
namespace {

Q_LOGGING_CATEGORY(lcVaultSnapshotSync, "velmora.vault_sync.snapshots")

namespace messages = supabase_vault_sync_messages;

[[noreturn]] void fail(const QString& message) { throw SupabaseVaultSyncException(message); }

// The store's own check of a download that is not the object's bytes, which a read-back reports
// in its own words.
bool isDownloadMismatch(const SupabaseVaultSyncException& error)
{
    // The match is on the message text, so these two texts must stay equal to the ones the store
    // throws. Otherwise a failed read-back would be rethrown with the download's wording instead
    // of the caller's own.
    return error.message() == messages::snapshotVerificationFailed ||
           error.message() == QStringLiteral("Una versión cifrada de la nube supera el tamaño permitido.");
}

void checkListing(const QList<VaultCloudSnapshot>& listing)
{
    // Exactly 1024 entries still pass, so a full bucket can be pulled from; pushAndCommit is what
    // refuses to add another.
    if (listing.size() > SupabaseVaultSnapshotStore::maximumListedSnapshots) {
        fail(messages::tooManyVersions);
    }
    QSet<QString> names;
    for (const VaultCloudSnapshot& snapshot : listing) {
        // Runs before the hash is used for a lookup or a download. Inside execute() this
        // FormatException reaches the user as a damaged version.
        if (!library_names::isLowerHex(snapshot.hash, 64)) {
            throw FormatException(QStringLiteral("Invalid encrypted snapshot hash."));
        }
        const std::int64_t bound = snapshot.isV2 ? SupabaseVaultSnapshotStore::maximumDescriptorBytes : SupabaseVaultSnapshotStore::maximumBundleBytes;
        // The bound depends on the kind: 5000000 bytes is acceptable for a bundle but over the
        // 4194304 of a descriptor. A hash may occur once across both kinds, because `seen` and
        // listingHolds compare hashes without looking at the kind.
        if (snapshot.size < 1 || snapshot.size > bound || names.contains(snapshot.hash)) {
            fail(messages::invalidListing);
        }
        names.insert(snapshot.hash);
    }
}

bool listingHolds(const QList<VaultCloudSnapshot>& listing, const QString& hash)
{
    return std::any_of(listing.begin(), listing.end(), [&hash](const VaultCloudSnapshot& snapshot) { return snapshot.hash == hash; });
}

} // namespace

// One run's working state: the sync state, the part cache and what the pull learnt.
class SupabaseVaultSyncService::Run {
public:
    explicit Run(SupabaseVaultSyncService& service) : s_(service) {}

    // The binding check and the state read sit outside the try block, so their exceptions reach
    // the caller untranslated. From accountSteps() on, the listed exception types become user
    // messages and other types pass through. The report is returned when the whole run succeeds; a
    // failure discards it.
    QCoro::Task<SupabaseVaultSyncReport> execute()
    {
        checkBinding();
        co_await readState();
        try {
            co_await accountSteps();
        } catch (const SupabaseVaultSyncException&) {
            // These already carry their final message, from fail() or from the store.
            throw;
        } catch (const BackendStorageError&) {
            fail(messages::connectionFailed);
        } catch (const NetworkException& error) {
            fail(error.kind() == NetworkException::Kind::timeout ? messages::downloadTimedOut : messages::connectionFailed);
        } catch (const FormatException&) {
            fail(messages::damagedVersion);
        } catch (const VaultCorruptException&) {
            fail(messages::damagedVersion);
        } catch (const VaultConflictException&) {
            fail(messages::changedOnTwoDevices);
        }
        co_return report_;
    }

private:
    // Steps 1 to 3: this vault, this account, and a device record that may sync with it.
    void checkBinding()
    {
        VaultRepository& vault = s_.repository_;
        if (!vault.isUnlocked()) {
            fail(messages::unlockFirst);
        }
        // The service was built for one vault and one owner; the repository may have another vault
        // open, and the store may be bound to another account.
        if (vault.vaultId() != s_.vaultId_ || s_.ownerUserId_ != s_.store_.ownerUserId()) {
            fail(messages::notLinked);
        }
        if (const std::optional<QString> paired = vault.pairedInstanceUrl()) {
            QString origin = *paired;
            // Just one trailing slash is dropped, so a paired address that differs from the
            // project origin by that slash still counts as the same project.
            if (origin.endsWith(QLatin1Char('/'))) {
                origin.chop(1);
            }
            // A difference in either the project or the user needs the caller's explicit consent.
            // A vault without a paired address skips this check.
            if ((origin != s_.store_.projectOrigin() || vault.pairedUserId() != s_.ownerUserId_) && !s_.options_.allowLegacyMigration) {
                fail(messages::confirmMigration);
            }
        }
        // Both IDs are checked before readState() passes them to the function that names the state
        // file.
        if (!account_vault_identity::isVaultId(s_.vaultId_)) {
            throw FormatException(QStringLiteral("Invalid encrypted vault ID."));
        }
        if (!account_vault_identity::isOwnerUserId(s_.ownerUserId_)) {
            throw FormatException(QStringLiteral("Invalid PDF VELMORA account ID."));
        }
        if (s_.store_.projectOrigin().isEmpty()) {
            fail(messages::invalidProject);
        }
    }

    // Step 4.
    QCoro::Task<> readState()
    {
        posix::makeFolders(s_.stateDirectory_);
        statePath_ = s_.stateDirectory_ + QLatin1Char('/') + detail::VaultSyncState::fileName(s_.ownerUserId_, s_.vaultId_);
        // Copies are moved into the call so that statePath_ keeps its value for the later writes.
        QString path = statePath_;
        QString owner = s_.ownerUserId_;
        QString vault = s_.vaultId_;
        QString origin = s_.store_.projectOrigin();
        state_ = co_await detail::VaultSyncState::read(std::move(path), std::move(owner), std::move(vault), std::move(origin));
        if (s_.repository_.needsRestore()) {
            // A vault that lost its manifest pulls everything again.
            state_.seen.clear();
            // With `seen` empty the pull loop skips nothing. Dropping the other two makes the push
            // judge coverage by what this run pulls, and read back parts that this run has not
            // downloaded itself.
            state_.coveredFingerprint.reset();
            state_.verifiedParts.clear();
        }
    }

    QCoro::Task<> writeState()
    {
        QString path = statePath_;
        DurableFile::Hooks hooks = s_.stateWriteHooks_;
        co_await state_.write(std::move(path), std::move(hooks));
    }

    // Returns a fresh copy each time, so callers can move it into a store call without emptying
    // the service's own ID.
    QString vaultId() const { return s_.vaultId_; }

    // Steps 5 to 17.
    QCoro::Task<> accountSteps()
    {
        co_await s_.store_.verifyAccount();
        bool otherVaults = false;
        if (s_.options_.checkOtherVaultSnapshots) {
            QString vault = vaultId();
            otherVaults = co_await s_.store_.hasOtherVaultSnapshots(std::move(vault));
        }
        QString listedVault = vaultId();
        listing_ = co_await s_.store_.list(std::move(listedVault));
        checkListing(listing_);
        // Names no longer listed were pruned and are never listed again; keeping them would let
        // `seen` outgrow what the state file may hold.
        std::erase_if(state_.seen, [this](const QString& hash) { return !listingHolds(listing_, hash); });
        if (otherVaults) {
            // When the owner has other vaults, going on needs both the user's confirmation that
            // this is the main one and at least one snapshot of it in the bucket. An empty listing
            // therefore stops here even when confirmed.
            if (!s_.options_.mainVaultConfirmed || listing_.isEmpty()) {
                fail(messages::otherVaultExists);
            }
            // Forgetting the first listed snapshot forces at least one real pull in this run. With
            // a listing of B, A and both already seen, B is downloaded and compared with the vault
            // again while A is skipped.
            state_.seen.erase(listing_.first().hash);
        }
        VaultRepository& vault = s_.repository_;
        // Matters just when the listing is empty, and then the clean-up above has emptied `seen`
        // too. So a vault joined by pairing stops on an empty bucket unless the caller allows a
        // first upload from it.
        const bool mustRestore = vault.needsRestore() || (vault.joinedFromPairing() && !s_.options_.allowFirstUploadFromPairedVault && state_.seen.empty());
        if (mustRestore && listing_.isEmpty()) {
            fail(messages::nothingToRestore);
        }
        for (const VaultCloudSnapshot& snapshot : listing_) {
            if (!state_.seen.contains(snapshot.hash)) {
                co_await pull(snapshot);
            }
        }
        // Must come before the push: if the merges did not bring the manifest back, a capture
        // would publish an incomplete vault.
        if (vault.needsRestore()) {
            fail(messages::restoreFailed);
        }
        // The push does not go through fetchPart, so the cached parts are of no more use and their
        // memory is released before the capture.
        cache_.clear();
        co_await pushAndCommit();
    }

    // Step 9 for one snapshot.
    QCoro::Task<> pull(VaultCloudSnapshot snapshot)
    {
        QString vault = vaultId();
        VaultCloudSnapshot wanted = snapshot;
        const QByteArray bytes = co_await s_.store_.download(std::move(vault), std::move(wanted));
        if (bytes.size() != snapshot.size || Sha256::hexOf(bytes) != snapshot.hash) {
            fail(messages::snapshotVerificationFailed);
        }
        // Counts downloaded snapshots, including those later found to be contained already; parts
        // are not counted.
        ++report_.downloaded;
        VaultObjectMap objects;
        if (snapshot.isV2) {
            const VaultSnapshotV2 descriptor = VaultSnapshotV2::decode(bytes);
            // The manifest is rebuilt first, because it alone can show that the vault already
            // contains this snapshot, which spares fetching the remaining objects.
            const auto manifestEntry = std::find_if(descriptor.objects().begin(), descriptor.objects().end(),
                                                    [](const VaultSnapshotV2Object& object) { return object.path == vault_objects::manifestPath; });
            if (manifestEntry == descriptor.objects().end()) {
                throw FormatException(QStringLiteral("Objetos cifrados inválidos."));
            }
            VaultSnapshotV2Object entry = *manifestEntry;
            VaultSnapshotV2::PartFetch manifestFetch = partFetch();
            const QByteArray manifest = co_await descriptor.reconstructObject(std::move(entry), std::move(manifestFetch));
            QByteArray forFingerprint = manifest;
            // Recorded before the containment test, so a contained snapshot also counts when
            // pushAndCommit decides whether the bucket covers the captured state.
            remoteFingerprints_.insert(co_await s_.repository_.encryptedManifestFingerprint(std::move(forFingerprint)));
            QByteArray forContainment = manifest;
            if (co_await s_.repository_.containsEncryptedManifest(std::move(forContainment))) {
                // Nothing to merge, but the snapshot is marked and saved so that the next run does
                // not download it again.
                state_.seen.insert(snapshot.hash);
                co_await writeState();
                co_return;
            }
            VaultSnapshotV2::PartFetch objectFetch = partFetch();
            // Goes through the same fetchPart, so manifest parts that the cache kept are not
            // downloaded twice.
            objects = co_await descriptor.reconstruct(std::move(objectFetch));
        } else {
            for (const VaultSealedObjectView& object : VaultSnapshotBundle::decode(bytes)) {
                // The decoder yields views, so the bytes are copied into objects that the map owns
                // and that can be moved into the merge. A bundle has arrived whole by now and is
                // merged without a containment test.
                objects.put({object.path, object.bytes.toByteArray()});
            }
            const VaultSealedObject* manifest = objects.find(vault_objects::manifestPath);
            if (manifest == nullptr) {
                throw FormatException(QStringLiteral("Objetos cifrados inválidos."));
            }
            QByteArray forFingerprint = manifest->bytes;
            remoteFingerprints_.insert(co_await s_.repository_.encryptedManifestFingerprint(std::move(forFingerprint)));
        }
        co_await s_.repository_.mergeEncryptedObjects(std::move(objects));
        // Marked after the merge has succeeded; if the merge throws, the hash stays out of `seen`
        // and a later run tries again.
        state_.seen.insert(snapshot.hash);
        co_await writeState();
    }

    VaultSnapshotV2::PartFetch partFetch()
    {
        // The callback holds a pointer to this run, which stays valid because sync() keeps the run
        // alive until execute() has finished.
        return [this](VaultSnapshotV2Part part) { return fetchPart(std::move(part)); };
    }

    QCoro::Task<QByteArray> fetchPart(VaultSnapshotV2Part part)
    {
        if (const QByteArray* cached = cache_.find(part.hash)) {
            // A hash fixes the length of its bytes. If the cached part has 100 bytes and a
            // descriptor claims 120 for the same hash, that descriptor is inconsistent and is
            // refused.
            if (cached->size() != part.size) {
                throw FormatException(QStringLiteral("Fragmento cifrado inconsistente."));
            }
            co_return *cached;
        }
        QString vault = vaultId();
        VaultSnapshotV2Part wanted = part;
        QByteArray bytes = co_await s_.store_.downloadPart(std::move(vault), std::move(wanted));
        // Reached when the download returned without throwing, which by the store's contract means
        // that the bytes match the name.
        noteVerified(part.hash);
        cache_.offer(part.hash, bytes);
        co_return bytes;
    }

    // Recording a verified part only spares a later download, so the set stops growing where
    // the state file's limit would refuse it.
    void noteVerified(const QString& hash)
    {
        if (state_.verifiedParts.size() < detail::VaultSyncState::maximumVerifiedParts) {
            state_.verifiedParts.insert(hash);
        }
    }

    // Steps 11 to 17 and the pruning.
    QCoro::Task<> pushAndCommit()
    {
        // Taken before the capture and before the new name is added, so it holds just snapshots
        // whose content the capture includes. These are the candidates for pruning.
        const std::set<QString> seenBeforeCapture = state_.seen;
        const VaultEncryptedSyncCapture capture = co_await s_.repository_.captureEncryptedSyncState();
        std::optional<VaultSnapshotV2> made;
        try {
            made.emplace(VaultSnapshotV2::create(capture.objects));
        } catch (const FormatException&) {
            // Translated here because execute() would report the same exception type as a damaged
            // version.
            fail(messages::tooLarge);
        }
        const VaultSnapshotV2& descriptor = *made;
        const QString name = Sha256::hexOf(descriptor.bytes());
        const QString& captured = capture.fingerprint;

        const bool listed = listingHolds(listing_, name);
        const bool hasDescriptor = std::any_of(listing_.begin(), listing_.end(), [](const VaultCloudSnapshot& snapshot) { return snapshot.isV2; });
        // A bucket with bundles alone is not covered even when a fingerprint matches, so it still
        // receives a first descriptor. Otherwise a match with a snapshot pulled in this run, or
        // with the fingerprint saved by an earlier run, makes the upload unnecessary.
        const bool covered = hasDescriptor && (remoteFingerprints_.contains(captured) || state_.coveredFingerprint == captured);
        std::optional<QList<VaultCloudSnapshot>> relisted;
        if (!listed && !covered) {
            // With 1024 entries listed, one more would make 1025, and checkListing would then
            // refuse the bucket on the next run.
            if (listing_.size() >= SupabaseVaultSnapshotStore::maximumListedSnapshots) {
                fail(messages::versionLimit);
            }
            // Parts go before the descriptor, so a device that finds the descriptor can also fetch
            // what it refers to.
            co_await uploadParts(descriptor);
            relisted = co_await uploadDescriptor(descriptor, name);
        }

        // If another device stored the same descriptor after our listing, neither condition holds.
        // The name then stays out of `seen`, and the next run pulls it like any other snapshot.
        if (listed || report_.uploaded) {
            state_.seen.insert(name);
        }
        std::set<QString> current;
        for (const VaultSnapshotV2PartBytes& part : descriptor.parts()) {
            current.insert(part.hash);
        }
        // Keeps the record to parts of the current descriptor, which stops the state file from
        // collecting hashes of old ones.
        std::erase_if(state_.verifiedParts, [&current](const QString& hash) { return !current.contains(hash); });
        state_.coveredFingerprint = captured;
        co_await writeState();

        if (report_.uploaded) {
            // The upload is already verified and the state saved, so a failed announcement is
            // logged and does not fail the run.
            try {
                QString vault = vaultId();
                co_await s_.store_.notifyVerifiedUpload(std::move(vault));
            } catch (const std::exception& error) {
                qCInfo(lcVaultSnapshotSync) << "announcement failed:" << error.what();
            }
        }
        // Pruning needs this exact descriptor in the bucket. When the state was merely covered by
        // another snapshot, `name` was not uploaded and nothing is pruned.
        if (listed || relisted) {
            std::set<QString> pruneable = seenBeforeCapture;
            QString own = name;
            QList<VaultCloudSnapshot> latest = relisted.value_or(listing_);
            co_await prune(std::move(pruneable), std::move(own), std::move(latest));
        }
        // True when the vault's state changed between the capture and this point, so that the
        // pushed snapshot no longer shows the latest state.
        report_.changedSinceCapture = co_await s_.repository_.currentSyncStateFingerprint() != captured;
    }

    // Step 13.
    QCoro::Task<> uploadParts(const VaultSnapshotV2& descriptor)
    {
        for (const VaultSnapshotV2PartBytes& part : descriptor.parts()) {
            QString vault = vaultId();
            QString hash = part.hash;
            QByteArray bytes = part.bytes.toByteArray();
            // Read before the bytes are moved into the upload; the read-back needs it afterwards.
            const auto size = static_cast<std::int64_t>(bytes.size());
            const bool uploadedNow = co_await s_.store_.uploadPartIfMissing(std::move(vault), std::move(hash), std::move(bytes));
            // The read-back is skipped just when the bucket already held the part and it was
            // verified before. A part stored by this call is read back even if its hash is on
            // record, since the record refers to an earlier copy.
            if (!uploadedNow && state_.verifiedParts.contains(part.hash)) {
                continue;
            }
            QString readVault = vaultId();
            VaultSnapshotV2Part wanted{part.hash, size};
            QByteArray back;
            try {
                back = co_await s_.store_.downloadPart(std::move(readVault), std::move(wanted));
            } catch (const SupabaseVaultSyncException& error) {
                // A mismatch leaves `back` empty, so for a non-empty part the comparison below
                // reports it as a failed part. Other store errors, such as a changed account, keep
                // their own message.
                if (!isDownloadMismatch(error)) {
                    throw;
                }
            }
            if (back.size() != size || Sha256::hexOf(back) != part.hash) {
                fail(messages::partVerificationFailed);
            }
            noteVerified(part.hash);
        }
    }

    // Step 14; the listing that shows the new descriptor.
    QCoro::Task<QList<VaultCloudSnapshot>> uploadDescriptor(const VaultSnapshotV2& descriptor, const QString& name)
    {
        QString vault = vaultId();
        QString hash = name;
        QByteArray bytes = descriptor.bytes();
        // False when the bucket already held these bytes; the listing and the read-back below are
        // done in either case.
        report_.uploaded = co_await s_.store_.uploadV2IfMissing(std::move(vault), std::move(hash), std::move(bytes));
        QString listedVault = vaultId();
        QList<VaultCloudSnapshot> relisted = co_await s_.store_.list(std::move(listedVault));
        const auto entries = std::count_if(relisted.begin(), relisted.end(), [&name](const VaultCloudSnapshot& s) { return s.isV2 && s.hash == name; });
        const auto entry = std::find_if(relisted.begin(), relisted.end(), [&name](const VaultCloudSnapshot& s) { return s.isV2 && s.hash == name; });
        // The count is tested first, so `entry` is dereferenced just when there is exactly one
        // match. The listed size must equal the local one, because download() takes its expected
        // size from this entry.
        if (entries != 1 || entry->size != descriptor.bytes().size()) {
            fail(messages::newVersionUnavailable);
        }
        QString readVault = vaultId();
        VaultCloudSnapshot wanted = *entry;
        QByteArray back;
        try {
            back = co_await s_.store_.download(std::move(readVault), std::move(wanted));
        } catch (const SupabaseVaultSyncException& error) {
            if (!isDownloadMismatch(error)) {
                throw;
            }
        }
        if (back.size() != descriptor.bytes().size() || Sha256::hexOf(back) != name) {
            fail(messages::newVersionVerificationFailed);
        }
        co_return relisted;
    }

    // Deletes the snapshots this run had merged, found contained or uploaded before its capture:
    // the descriptor `name`, now in the bucket, holds their state. The newest stay, so that a
    // device that has just listed them still finds what it listed; parts are never deleted,
    // since another device may be writing a descriptor that uses them. A failure only delays
    // the pruning to a later run.
    QCoro::Task<> prune(std::set<QString> covered, QString name, QList<VaultCloudSnapshot> latest)
    {
        QList<snapshot_pruning::Candidate> candidates;
        for (const VaultCloudSnapshot& snapshot : latest) {
            candidates.append({snapshot.hash, snapshot.createdAt ? std::optional(snapshot.createdAt->microsecondsSinceEpoch()) : std::nullopt});
        }
        // Limits the candidates to snapshots that this run listed at its start, leaving out those
        // that other devices added since.
        std::erase_if(covered, [this](const QString& hash) { return !listingHolds(listing_, hash); });
        const QSet<QString> prunable = snapshot_pruning::prunable(std::move(candidates), covered, name, keptSnapshots);
        QList<VaultCloudSnapshot> doomed;
        for (const VaultCloudSnapshot& snapshot : latest) {
            if (prunable.contains(snapshot.hash)) {
                doomed.append(snapshot);
            }
        }
        // Stays empty when nothing is deleted or the deletion fails, so the clean-up of `seen`
        // below works in each case.
        QSet<QString> removed;
        if (!doomed.isEmpty()) {
            try {
                QString vault = vaultId();
                removed = co_await s_.store_.removeSnapshots(std::move(vault), std::move(doomed));
            } catch (const std::exception& error) {
                qCWarning(lcVaultSnapshotSync) << "pruning of covered snapshots failed:" << error.what();
            }
        }
        const std::size_t before = state_.seen.size();
        // Drops what was just deleted or is missing from the latest listing, but keeps `name`.
        // With A, B and N seen, a latest listing of N and B, and B removed, N alone remains when
        // it is the new descriptor.
        std::erase_if(state_.seen, [&](const QString& hash) { return hash != name && (removed.contains(hash) || !listingHolds(latest, hash)); });
        if (state_.seen.size() != before) {
            co_await writeState();
        }
    }

    SupabaseVaultSyncService& s_;
    QString statePath_;
    detail::VaultSyncState state_;
    // The listing from the start of the run. It is not refreshed after an upload; the newer one is
    // handed on as a value.
    QList<VaultCloudSnapshot> listing_;
    // Manifest fingerprints of the snapshots pulled in this run, filled by pull() and read by
    // pushAndCommit(). Empty when there was nothing new to pull.
    QSet<QString> remoteFingerprints_;
    detail::VaultSyncPartCache cache_;
    SupabaseVaultSyncReport report_;
};

// The IDs are stored unchecked; checkBinding() tests them at the start of each run.
SupabaseVaultSyncService::SupabaseVaultSyncService(VaultRepository& repository, SupabaseVaultSnapshotStore& store, QString stateDirectory,
                                                   QString vaultId, QString ownerUserId, Options options)
    : repository_(repository), store_(store), stateDirectory_(std::move(stateDirectory)), vaultId_(std::move(vaultId)),
      ownerUserId_(std::move(ownerUserId)), options_(options)
{
}

QCoro::Task<SupabaseVaultSyncReport> SupabaseVaultSyncService::sync()
{
    // The run lives in this coroutine's frame, so each call starts with an empty cache and report
    // and reads the state file afresh. It refers back to the service, which must outlive the
    // returned task.
    Run run(*this);
    co_return co_await run.execute();
}

} // namespace app
