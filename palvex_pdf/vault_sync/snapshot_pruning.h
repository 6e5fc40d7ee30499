#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <set>

// Which old snapshots a synchronisation run may delete once its own snapshot is stored. Both
// synchronisations add one snapshot per changing run and refuse to go on past a listing limit, so
// without deletions a vault would stop synchronising for good.
namespace app::snapshot_pruning {

// How many of the newest snapshots a run never deletes: far below the listing limits, so that
// several devices cannot reach them between two prunes; more than can appear between another
// device's listing and its download of what it listed; and few enough to bound the folder to
// that many vault sizes where each snapshot holds a whole vault.
inline constexpr qsizetype keptSnapshots = 16;

struct Candidate {
    QString hash;
    // When it was stored (any monotonic unit); none when the server did not say.
    std::optional<std::int64_t> storedAt;
};

// The names in `listing` a run may delete: those in `covered` (merged or stored before the run
// captured the state its own snapshot `own` holds), never `own`, never one without a time, and
// never one of the `kept` newest (a snapshot without a time counts as newest; ties by name).
QSet<QString> prunable(QList<Candidate> listing, const std::set<QString>& covered, const QString& own, qsizetype kept = keptSnapshots);

} // namespace app::snapshot_pruning
