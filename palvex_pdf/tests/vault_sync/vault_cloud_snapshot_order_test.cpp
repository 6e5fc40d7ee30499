// Guards the order of a vault's listed snapshots: descriptors before bundles, the newer first
// where both have a time, the hash deciding ties and untimed snapshots, and one order for any
// input order even where times and hashes disagree (a sort by a relation that is no order would
// be undefined).
#include "palvex_pdf/vault_sync/supabase_vault_snapshot_store.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace app {
namespace {

VaultCloudSnapshot listed(char hash, bool isV2, std::optional<std::int64_t> day)
{
    std::optional<DateTime> createdAt;
    if (day) {
        createdAt = DateTime::fromMicrosecondsSinceEpoch(*day * 86'400'000'000, true);
    }
    return {QString(64, QLatin1Char(hash)), 10, isV2, createdAt};
}

QString hashesOf(const QList<VaultCloudSnapshot>& snapshots)
{
    QString out;
    for (const VaultCloudSnapshot& snapshot : snapshots) {
        out += snapshot.hash.front();
    }
    return out;
}

TEST(VaultCloudSnapshotOrder, PutsDescriptorsFirstNewestFirstAndTiesAndUntimedByHash)
{
    const struct {
        const char* what;
        QList<VaultCloudSnapshot> snapshots;
        const char* order;
    } cases[] = {
        {"descriptors before bundles", {listed('a', false, 9), listed('b', true, 1)}, "ba"},
        {"the newer first", {listed('a', true, 1), listed('b', true, 2)}, "ba"},
        {"equal times by hash", {listed('c', true, 5), listed('a', true, 5), listed('b', true, 5)}, "abc"},
        {"untimed by hash", {listed('c', true, {}), listed('a', true, {})}, "ac"},
        {"an untimed one against a timed one by hash", {listed('c', true, 9), listed('b', true, {})}, "bc"},
        // a (day 1) and c (day 2) by time, b (untimed) between them by hash: no order satisfies all
        // three pairs; the timed run is merged with the untimed one by hash.
        {"times and hashes that disagree", {listed('a', true, 1), listed('b', true, {}), listed('c', true, 2)}, "bca"},
    };
    for (const auto& c : cases) {
        QList<VaultCloudSnapshot> input = c.snapshots;
        std::sort(input.begin(), input.end(), [](const auto& x, const auto& y) { return x.hash < y.hash; });
        do {
            EXPECT_EQ(hashesOf(SupabaseVaultSnapshotStore::inListingOrder(input)), QString::fromLatin1(c.order)) << c.what << " from " << hashesOf(input).toStdString();
        } while (std::next_permutation(input.begin(), input.end(), [](const auto& x, const auto& y) { return x.hash < y.hash; }));
    }
}

} // namespace
} // namespace app
