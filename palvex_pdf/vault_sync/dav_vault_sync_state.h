#pragma once

#include "palvex_pdf/core/durable_file.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QString>

#include <set>

namespace app::detail {

// What one device knows of one vault's bundles in a Nextcloud folder, kept between runs in
// "vault-sync-state-<vault>.json" of the state folder: the vault, the account it synchronises
// with, and the bundles it merged or uploaded (sorted, the order the file lists them in).
struct DavVaultSyncState {
    static constexpr qsizetype maximumFileBytes = 1048576;
    static constexpr std::size_t maximumSeen = 200;

    QString vaultId;
    // The account's address without one trailing "/".
    QString instanceUrl;
    QString userId;
    std::set<QString> seen;

    friend bool operator==(const DavVaultSyncState&, const DavVaultSyncState&) = default;

    [[nodiscard]] static QString fileName(const QString& vaultId);
    // The single file an earlier version kept for whichever vault it synchronised.
    [[nodiscard]] static QString legacyFileName() { return QStringLiteral("vault-sync-state.json"); }

    // {"version":1,"vaultId","instanceUrl","userId","seen"}, compact UTF-8 JSON.
    [[nodiscard]] QByteArray encode() const;
    // A file's bytes within the limits; anything else is the "damaged" VaultSyncException.
    [[nodiscard]] static DavVaultSyncState decode(QByteArrayView bytes);

    // The state of this vault and account in `directory`: its own file; failing that the older
    // single file, taken over (written as this vault's file, the older one left in place) unless
    // it names another valid vault; failing that a fresh state. A damaged file is the "damaged"
    // failure, another vault's or account's file the "other account" one. Files are read on a
    // worker.
    static QCoro::Task<DavVaultSyncState> read(QString directory, QString vaultId, QString instanceUrl, QString userId, DurableFile::Hooks hooks = {});
    // Replaces `directory`'s file of this vault crash-safely (".next", flush, rename, folder flush).
    QCoro::Task<> write(QString directory, DurableFile::Hooks hooks = {}) const;
};

} // namespace app::detail
