#pragma once

#include "palvex_pdf/core/durable_file.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QString>

#include <optional>
#include <set>

namespace app::detail {

// What one device knows of one vault's snapshots in the account's bucket, kept between runs in
// "supabase-vault-state-<owner>-<vault>.json" of the state folder. Sets are ordered by code unit,
// the order the file lists them in.
struct VaultSyncState {
    static constexpr qsizetype maximumFileBytes = 1048576;
    static constexpr std::size_t maximumSeen = 1024;
    static constexpr std::size_t maximumVerifiedParts = 11000;

    QString vaultId;
    QString ownerUserId;
    QString projectOrigin;
    // Snapshots (bundles and descriptors alike) this device merged, found contained or uploaded.
    std::set<QString> seen;
    // The fingerprint of a local state known to be in the bucket.
    std::optional<QString> coveredFingerprint;
    // Parts whose bucket copy this device downloaded and checked against their hash.
    std::set<QString> verifiedParts;

    friend bool operator==(const VaultSyncState&, const VaultSyncState&) = default;

    [[nodiscard]] static QString fileName(const QString& ownerUserId, const QString& vaultId);

    // Keys in their fixed order, compact UTF-8 JSON.
    [[nodiscard]] QByteArray encode() const;
    // A file's bytes within the limits; anything else is the "damaged" SupabaseVaultSyncException.
    [[nodiscard]] static VaultSyncState decode(QByteArrayView bytes);

    // The state of the file at `path` for this identity: a fresh one when there is none; the
    // "damaged" failure for an unreadable or broken file, the "other account" one for another
    // identity's. The file is read on a worker.
    static QCoro::Task<VaultSyncState> read(QString path, QString ownerUserId, QString vaultId, QString projectOrigin);
    // Replaces the file crash-safely (".next", flush, rename, folder flush).
    QCoro::Task<> write(QString path, DurableFile::Hooks hooks = {}) const;
};

} // namespace app::detail
