#pragma once

#include "palvex_pdf/account/platform/backend/backend_storage.h"
#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/vault_sync/vault_snapshot_v2.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace app {

class BackendClient;
class VelmoraAccountService;

// One snapshot of a vault as the bucket lists it: a descriptor or a single-file bundle, named by
// the hash of its bytes.
struct VaultCloudSnapshot {
    QString hash;
    // The size the bucket's metadata gives.
    std::int64_t size = 0;
    bool isV2 = false;
    std::optional<DateTime> createdAt;

    friend bool operator==(const VaultCloudSnapshot&, const VaultCloudSnapshot&) = default;
};

// The account's vault bucket for one owner: "<owner>/<vault id>/snapshots" (bundles, read only),
// "snapshots-v2" (descriptors) and "objects" (parts), every object named by the SHA-256 of its
// bytes. Nothing is ever overwritten or deleted, every download is bounded while it is read and
// checked against its name, and before and after every request (and after every piece of a
// download) the signed-in account must still be the owner: a sign-out or a switch stops an
// operation at once, also in the middle of a transfer. It moves sealed bytes only.
//
// Failures: SupabaseVaultSyncException with its Spanish message; FormatException for a malformed
// owner, vault id or hash, which never reaches the bucket; the backend client's own storage,
// network (a 45-second stall is a time-out) and session failures unchanged.
class SupabaseVaultSnapshotStore {
public:
    static constexpr std::int64_t maximumBundleBytes = 50331648;
    static constexpr std::int64_t maximumDescriptorBytes = 4194304;
    static constexpr std::int64_t maximumPartBytes = 41943040;
    static constexpr int maximumListedSnapshots = 1024;
    static constexpr std::chrono::milliseconds downloadStall{45000};

    // Throws FormatException "Invalid PDF VELMORA account ID." for anything but a lower-case UUID.
    SupabaseVaultSnapshotStore(BackendClient& client, VelmoraAccountService& accounts, QString ownerUserId, QString projectOrigin);

    [[nodiscard]] const QString& ownerUserId() const { return owner_; }
    [[nodiscard]] const QString& projectOrigin() const { return projectOrigin_; }

    // Completes when the signed-in account is the owner and its access token is valid (refreshed
    // when needed).
    QCoro::Task<> verifyAccount();
    // The vault's snapshots: descriptors first; within a kind the newer first when both have a
    // creation time, else by hash.
    QCoro::Task<QList<VaultCloudSnapshot>> list(QString vaultId);
    // The snapshot's bytes, of exactly its listed size and hashing to its name.
    QCoro::Task<QByteArray> download(QString vaultId, VaultCloudSnapshot snapshot);
    QCoro::Task<QByteArray> downloadPart(QString vaultId, VaultSnapshotV2Part part);
    // True when this call stored the part, false when the bucket held it already.
    QCoro::Task<bool> uploadPartIfMissing(QString vaultId, QString hash, QByteArray bytes);
    // True when this call stored the descriptor, false when the bucket held these very bytes.
    QCoro::Task<bool> uploadV2IfMissing(QString vaultId, QString hash, QByteArray bytes);
    // Whether the owner's folder names any vault besides this one.
    QCoro::Task<bool> hasOtherVaultSnapshots(QString vaultId);
    // Deletes listed snapshots (descriptors and bundles, never parts) and returns the names of
    // those the bucket deleted; one that was gone already, or that the bucket refuses to delete,
    // is left out.
    QCoro::Task<QSet<QString>> removeSnapshots(QString vaultId, QList<VaultCloudSnapshot> snapshots);
    // Tells the owner's other devices that a verified snapshot of the vault is there.
    QCoro::Task<> notifyVerifiedUpload(QString vaultId);

    // The order `list` gives: descriptors before bundles; within a kind the newer first when both
    // have a creation time, else by hash. Timed and untimed snapshots can contradict each other
    // under that rule, so the timed ones keep their order among themselves, the untimed ones
    // theirs, and the two are merged by hash: the same listing gives the same order on every
    // device.
    [[nodiscard]] static QList<VaultCloudSnapshot> inListingOrder(QList<VaultCloudSnapshot> snapshots);

private:
    void checkAccount() const;
    [[nodiscard]] QString vaultFolder(const QString& vaultId) const;
    QCoro::Task<QList<BackendStorageEntry>> listFolder(QString prefix);
    QCoro::Task<QByteArray> boundedDownload(QString path, QString hash, std::int64_t expectedSize, std::int64_t maximum);
    QCoro::Task<bool> immutableUpload(QString path, QString hash, QByteArray bytes);

    BackendClient& client_;
    VelmoraAccountService& accounts_;
    QString owner_;
    QString projectOrigin_;
};

} // namespace app
