#pragma once

#include "palvex_pdf/data/library_change.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>

namespace app {

// Ids in the order they were first added; adding an id already held changes nothing.
class OrderedIdSet {
public:
    [[nodiscard]] bool contains(const QString& id) const { return members_.contains(id); }
    void add(const QString& id);
    void remove(const QString& id);
    [[nodiscard]] qsizetype size() const { return order_.size(); }
    [[nodiscard]] bool isEmpty() const { return order_.isEmpty(); }
    // A copy, so a caller may walk it while the set changes.
    [[nodiscard]] QStringList ids() const { return order_; }

    friend bool operator==(const OrderedIdSet& a, const OrderedIdSet& b) { return a.order_ == b.order_; }

private:
    QStringList order_;
    QSet<QString> members_;
};

// What the cloud library engine keeps on disk for one owner: the last known cloud revision of
// every folder and document, and the six sets of local changes that still have to reach the
// cloud. The sets keep to one rule: an id is "changed" or "deleted" only while its revision is
// known, and "new" only while it is not.
struct LibrarySyncState {
    // Above this a state file is not read: ten thousand rows take about a megabyte.
    static constexpr qsizetype maximumFileBytes = 64 * 1024 * 1024;

    std::int64_t generation = 0;
    std::optional<QString> replayedPendingHash;
    std::map<QString, std::int64_t> documentRevisions;
    std::map<QString, std::int64_t> folderRevisions;
    OrderedIdSet newDocuments;
    OrderedIdSet changedDocuments;
    OrderedIdSet deletedDocuments;
    OrderedIdSet newFolders;
    OrderedIdSet changedFolders;
    OrderedIdSet deletedFolders;

    friend bool operator==(const LibrarySyncState&, const LibrarySyncState&) = default;

    [[nodiscard]] qsizetype pendingCount() const;

    // Queues one local change by its kind and whether the cloud already knows the id. Queueing the
    // same change twice leaves the sets as queueing it once.
    void apply(LibraryChangeKind kind, const QString& id);

    // The file's text: keys in their fixed order, compact UTF-8 JSON.
    [[nodiscard]] QByteArray encode(const QString& ownerId) const;
    // The state a file's bytes hold for `ownerId`, or nothing when they are not a valid state of
    // that owner (any decoding, type or value fault).
    [[nodiscard]] static std::optional<LibrarySyncState> decode(QByteArrayView bytes, const QString& ownerId);

    // The best state among "<path>.next", "<path>" and "<path>.bak": the valid one of highest
    // generation, the earlier in that order on a tie. Nothing when none of the three exists;
    // FormatException "Estado de sincronización no válido" when some exist and none is valid (an
    // unreadable file counts as invalid). Blocking.
    [[nodiscard]] static std::optional<LibrarySyncState> loadBest(const QString& path, const QString& ownerId);

    // "<lower-case hex SHA-256 of the owner id's UTF-8>.json".
    [[nodiscard]] static QString fileName(const QString& ownerId);
};

} // namespace app
