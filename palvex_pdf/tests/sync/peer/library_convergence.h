#pragma once

#include "sync/peer/library_random_user.h"
#include "sync/peer/library_two_devices.h"

#include <QProcessEnvironment>

#include <vector>

namespace app::testing {

// The seeds of the convergence runs: a fixed set, or the one VELMORA_SYNC_SEED names.
inline std::vector<std::uint32_t> convergenceSeeds(std::vector<std::uint32_t> fixed)
{
    const QString chosen = QProcessEnvironment::systemEnvironment().value(QStringLiteral("VELMORA_SYNC_SEED"));
    if (!chosen.isEmpty()) {
        return {chosen.toUInt()};
    }
    return fixed;
}

// Two devices synchronised to quiet hold the same folders and documents with the same names,
// places and favourites, except the items an engine still holds pending, which it reports and
// which stay on at least one device; every document imported and never removed is still there,
// with its bytes.
inline std::string knownOf(const SyncedDevice& d, const QString& id)
{
    const LibrarySyncState& s = d.engine->state();
    for (const std::map<QString, std::int64_t>* revisions : {&s.documentRevisions, &s.folderRevisions}) {
        if (const auto found = revisions->find(id); found != revisions->end()) {
            return std::to_string(found->second);
        }
    }
    return "none";
}

inline void expectConverged(const SyncedDevice& a, const SyncedDevice& b, const ImportLog& log)
{
    const QSet<QString> pending = a.pendingIds() + b.pendingIds();
    for (const SyncedDevice* d : {&a, &b}) {
        if (!d->pendingIds().isEmpty()) {
            EXPECT_TRUE(d->engine->lastError()) << "items stay pending without a reported issue";
        }
    }
    const LibraryPicture left = LibraryPicture::of(a.library());
    const LibraryPicture right = LibraryPicture::of(b.library());
    const auto compare = [&](const auto& one, const auto& other, const char* what) {
        QSet<QString> ids;
        for (const auto& [id, value] : one) {
            ids.insert(id);
        }
        for (const auto& [id, value] : other) {
            ids.insert(id);
        }
        for (const QString& id : ids) {
            const auto x = one.find(id);
            const auto y = other.find(id);
            if (pending.contains(id)) {
                EXPECT_TRUE(x != one.end() || y != other.end()) << what << " " << id.toStdString() << " pending and gone from both devices";
                continue;
            }
            ASSERT_TRUE(x != one.end() && y != other.end()) << what << " " << id.toStdString() << " only on device " << (x != one.end() ? "A" : "B")
                                                            << " (cloud revision known: A " << knownOf(a, id) << ", B " << knownOf(b, id) << ")";
            EXPECT_TRUE(x->second == y->second) << what << " " << id.toStdString() << " differs";
        }
    };
    compare(left.folders, right.folders, "folder");
    compare(left.documents, right.documents, "document");
    for (auto it = log.imported.begin(); it != log.imported.end(); ++it) {
        if (log.removed.contains(it.key())) {
            continue;
        }
        bool somewhere = false;
        for (const SyncedDevice* d : {&a, &b}) {
            if (const std::optional<LibraryDocument> document = d->document(it.key())) {
                somewhere = true;
                EXPECT_EQ(d->storedBytes(*document), it.value()) << "document " << it.key().toStdString();
            }
        }
        EXPECT_TRUE(somewhere) << "imported document " << it.key().toStdString() << " was lost";
    }
}

} // namespace app::testing
