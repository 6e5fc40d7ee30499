/*
 * Picks the snapshots that may be deleted by sorting the listing newest first and testing what
 * lies past the first `kept` places.
 */
#include "palvex_pdf/vault_sync/snapshot_pruning.h"

#include <algorithm>
#include <limits>

namespace app::snapshot_pruning {

QSet<QString> prunable(QList<Candidate> listing, const std::set<QString>& covered, const QString& own, qsizetype kept)
{
    std::sort(listing.begin(), listing.end(), [](const Candidate& a, const Candidate& b) {
        const std::int64_t at = a.storedAt.value_or(std::numeric_limits<std::int64_t>::max());
        const std::int64_t bt = b.storedAt.value_or(std::numeric_limits<std::int64_t>::max());
        return at != bt ? at > bt : a.hash < b.hash;
    });
    QSet<QString> doomed;
    // With 18 candidates and `kept` 16 only indexes 16 and 17 are tested; with 16 or fewer the
    // loop never runs.
    for (qsizetype i = kept; i < listing.size(); ++i) {
        const Candidate& candidate = listing[i];
        if (candidate.hash != own && candidate.storedAt && covered.contains(candidate.hash)) {
            doomed.insert(candidate.hash);
        }
    }
    return doomed;
}

} // namespace app::snapshot_pruning
