// Guards convergence under any mix of changes: two devices changing folders and documents
// concurrently, then exchanging captures in both orders until nothing changes, end with equal
// records and valid references, lose no PDF that either device had changed or added, and find
// nothing more to merge.
#include "vault/vault_test_support.h"

#include <QSet>

#include <gtest/gtest.h>

#include <random>

namespace app {
namespace {

// One device's random changes; every PDF it adds has content of its own.
class Changes {
public:
    Changes(VaultRepository& vault, std::mt19937& random, QString tag) : vault_(vault), random_(random), tag_(std::move(tag)) {}

    void apply()
    {
        const QList<VaultDocument> documents = vault_.documents();
        const QList<VaultFolder> folders = vault_.folders();
        switch (pick(8)) {
        case 0:
            (void)testing::run(vault_.importPdfBytes(nextContent(), anyFolder(folders), QStringLiteral("doc %1").arg(pick(1000))));
            return;
        case 1:
            if (!folders.isEmpty() || pick(2) == 0) {
                (void)testing::run(vault_.createFolder(QStringLiteral("carpeta %1").arg(pick(1000)), anyFolder(folders)));
            }
            return;
        case 2:
            if (!documents.isEmpty()) {
                testing::run(vault_.renameDocument(any(documents).id, QStringLiteral("nombre %1").arg(pick(1000))));
            }
            return;
        case 3:
            if (!documents.isEmpty()) {
                testing::run(vault_.moveDocument(any(documents).id, anyFolder(folders)));
            }
            return;
        case 4:
            if (!documents.isEmpty()) {
                testing::run(vault_.deleteDocument(any(documents).id));
            }
            return;
        case 5:
            if (!documents.isEmpty()) {
                (void)testing::run(vault_.replacePdfBytes(any(documents).id, nextContent()));
            }
            return;
        case 6:
            if (!folders.isEmpty()) {
                testing::run(vault_.renameFolder(any(folders).id, QStringLiteral("otra %1").arg(pick(1000))));
            }
            return;
        default:
            if (!folders.isEmpty()) {
                testing::run(vault_.deleteFolder(any(folders).id));
            }
            return;
        }
    }

private:
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
    template <typename T> const T& any(const QList<T>& list) { return list.at(pick(static_cast<int>(list.size()))); }
    std::optional<QString> anyFolder(const QList<VaultFolder>& folders)
    {
        const int choice = pick(static_cast<int>(folders.size()) + 1);
        return choice == 0 ? std::nullopt : std::optional<QString>(folders.at(choice - 1).id);
    }
    SecureBytes nextContent() { return SecureBytes(QStringLiteral("%PDF-1.7\n% %1 %2\n").arg(tag_).arg(++count_).toUtf8()); }

    VaultRepository& vault_;
    std::mt19937& random_;
    QString tag_;
    int count_ = 0;
};

// Both devices list the same items; among documents of one creation time the order may differ.
template <typename T> QList<T> byId(QList<T> items)
{
    std::sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.id < b.id; });
    return items;
}

QSet<QByteArray> liveContents(VaultRepository& vault)
{
    QSet<QByteArray> contents;
    for (const VaultDocument& document : vault.documents()) {
        contents.insert(testing::run(vault.readPdf(document.id)).view().toByteArray());
    }
    return contents;
}

// Contents of the documents this device added or changed since both devices last agreed: these
// must survive whatever the other device did. (A document only the other device deleted may go.)
QSet<QByteArray> changedContents(testing::VaultWorld& world, VaultRepository& vault, const detail::VaultDocumentMap& agreed)
{
    QSet<QByteArray> contents;
    for (const detail::VaultDocumentRecord& record : world.storedManifest(vault).documents) {
        const detail::VaultDocumentRecord* before = agreed.find(record.id);
        if (!record.deleted && (before == nullptr || before->revision != record.revision)) {
            contents.insert(testing::run(vault.readPdf(record.id)).view().toByteArray());
        }
    }
    return contents;
}

TEST(VaultMergeModel, ConcurrentChangesConvergeWithoutLosingWhatEitherDeviceChanged)
{
    for (const unsigned seed : {11U, 23U, 37U, 58U}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        testing::TwoDevices d;
        Changes onA(*d.a, random, QStringLiteral("A%1").arg(seed));
        Changes onB(*d.b, random, QStringLiteral("B%1").arg(seed));
        d.exchange();
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(round);
            const detail::VaultDocumentMap agreed = d.worldA.storedManifest(*d.a).documents;
            for (int step = 0; step < 6; ++step) {
                onA.apply();
                onB.apply();
            }
            const QSet<QByteArray> mustSurvive = changedContents(d.worldA, *d.a, agreed) + changedContents(d.worldB, *d.b, agreed);

            // Both orders: in odd rounds A takes B's state first.
            int exchanges = 0;
            for (bool changed = true; changed; ++exchanges) {
                ASSERT_LT(exchanges, 4) << "no convergence";
                VaultRepository& first = round % 2 == 0 ? *d.b : *d.a;
                VaultRepository& second = round % 2 == 0 ? *d.a : *d.b;
                const bool firstChanged = testing::merge(first, testing::captureOf(second)) == VaultMergeResult::merged;
                const bool secondChanged = testing::merge(second, testing::captureOf(first)) == VaultMergeResult::merged;
                changed = firstChanged || secondChanged;
            }
            ASSERT_EQ(testing::fingerprintOf(*d.a), testing::fingerprintOf(*d.b));
            EXPECT_EQ(byId(d.a->documents()), byId(d.b->documents()));
            EXPECT_EQ(byId(d.a->folders()), byId(d.b->folders()));
            const QSet<QByteArray> live = liveContents(*d.a);
            EXPECT_TRUE(live.contains(mustSurvive)) << (mustSurvive - live).size() << " contents lost";
            EXPECT_EQ(liveContents(*d.b), live);
            const detail::VaultManifest stored = d.worldB.storedManifest(*d.b);
            EXPECT_NO_THROW(detail::validateReferences(stored.folders, stored.documents));
            EXPECT_EQ(testing::merge(*d.a, testing::captureOf(*d.b)), VaultMergeResult::unchanged);
            EXPECT_EQ(testing::merge(*d.b, testing::captureOf(*d.a)), VaultMergeResult::unchanged);
        }
    }
}

} // namespace
} // namespace app
