// Guards the account's vault synchronisation against the devserver: the runs of the edge cases
// (what is pulled, uploaded, announced and remembered), the listing limits, the pruning of
// covered snapshots that keeps synchronisation going past 1,024 changes, and two devices that
// edit at random and still converge to the same vault.
#include "palvex_pdf/vault/vault_snapshot_bundle.h"
#include "vault/sealed_object_maps.h"
#include "vault_sync/peer/supabase_vault_sync_fixture.h"

#include <QDir>

#include <random>
#include <variant>

namespace app {
namespace {

using testing::run;
using testing::VaultSyncDevice;
namespace messages = supabase_vault_sync_messages;

// The number is part of the content, so each number gives a distinct plaintext: pdfNumbered(0)
// ends in "vault sync document 0" and a newline. A test can thus recognise a document by its bytes
// after a rename.
QByteArray pdfNumbered(int number) { return QByteArrayLiteral("%PDF-1.7\n% vault sync document ") + QByteArray::number(number) + '\n'; }
// Name and content come from the same number: 3 gives doc-3.pdf holding pdfNumbered(3).
VaultDocument importNumbered(VaultRepository& vault, int number)
{
    return run(vault.importPdfBytes(SecureBytes(QByteArrayView(pdfNumbered(number))), std::nullopt, QStringLiteral("doc-%1.pdf").arg(number)));
}

// Live document names with their plaintext, for comparing two devices.
std::map<QString, QByteArray> contentOf(VaultRepository& vault)
{
    std::map<QString, QByteArray> out;
    for (const VaultDocument& document : vault.documents()) {
        // The key is the name, a slash and the folder id, so a document outside any folder ends in
        // a bare slash, as in "from-first.pdf/". Document ids stay out of the comparison.
        out[document.name + QLatin1Char('/') + document.folderId.value_or(QString())] = run(vault.readPdf(document.id)).view().toByteArray();
    }
    return out;
}

QStringList hashesOf(const QList<VaultCloudSnapshot>& listing)
{
    QStringList hashes;
    for (const VaultCloudSnapshot& snapshot : listing) {
        hashes.append(snapshot.hash);
    }
    // The listing has an order of its own, while the remembered names come from a std::set.
    // Sorting here lets the two be compared as plain lists.
    hashes.sort();
    return hashes;
}

// A std::set iterates in ascending order, so the result already has the order that hashesOf sorts
// into.
QStringList sorted(const std::set<QString>& names) { return QStringList(names.begin(), names.end()); }

// Adds a second device to the peer fixture, and helpers that write to the bucket and its table
// without going through the sync service, for contents a normal run would not leave there.
class SupabaseVaultSyncTest : public testing::VaultSyncPeerTest {
protected:
    // A new account with a new vault, for a case that must not see another's bucket.
    void startOver()
    {
        // SetUp is called by hand here, in the middle of a test. Both devices go first, so a case
        // that never joins a second device does not keep the one from the previous case's vault.
        second.reset();
        first.reset();
        SetUp();
    }

    // The name is relative to the vault's folder. Nothing here compares the bytes with the name,
    // which is what lets a case store a snapshot under a false hash.
    void putRaw(const QString& name, const QByteArray& bytes)
    {
        run(first->account->backend.client->storage().upload(testing::vaultBucket, vaultFolder() + QLatin1Char('/') + name, bytes, {}));
    }
    void backdate(const QString& name, const char* when)
    {
        // An upload gets its creation time from the server, so an older row can only be had by
        // changing the table. The table holds the full path, hence the vault folder before the
        // name.
        server->sql(QStringLiteral("update storage.objects set created_at = ?::timestamptz where name = ?"),
                    {QString::fromLatin1(when), vaultFolder() + QLatin1Char('/') + name});
    }

    // Null until a case joins a device to the first one's vault.
    std::unique_ptr<VaultSyncDevice> second;
};

TEST_F(SupabaseVaultSyncTest, EdgeCasesOfOneRun)
{
    // Each case prepares a new account's bucket and devices and names the device that runs.
    struct EdgeCase {
        const char* what;
        std::function<VaultSyncDevice&()> prepare;
        // A report means the run must succeed with these values; a string is the message of the
        // exception it must fail with.
        std::variant<SupabaseVaultSyncReport, QString> outcome;
        // May be empty, in which case the loop checks the outcome alone.
        std::function<void(VaultSyncDevice&)> check;
        DurableFile::Hooks hooks = {};
    };
    // These counts are set in a case's prepare and read in its check. A case that calls quietSince
    // must set both, or it would compare with numbers left by an earlier case.
    int announcedBefore = 0;
    int uploadsBefore = 0;
    // Listings are POSTs too, under ".../object/list/".
    const auto uploads = [this] { return requestsTo(QStringLiteral("/storage/v1/object/") + testing::vaultBucket + QLatin1Char('/'), QStringLiteral("POST")); };
    const auto quietSince = [&] {
        EXPECT_EQ(announcements(), announcedBefore);
        EXPECT_EQ(uploads(), uploadsBefore);
    };
    // Writes a state file for the right vault with exactly one wrong field, so the refusal can
    // only come from that field.
    const auto stateWith = [this](const char* what) {
        detail::VaultSyncState state{vaultId, ownerId, first->store().projectOrigin(), {}, std::nullopt, {}};
        // Compares the text; == on two char pointers would compare addresses.
        if (qstrcmp(what, "owner") == 0) {
            state.ownerUserId = QStringLiteral("00000000-7b1a-4c3e-9d2f-0a1b2c3d4e5f");
        } else {
            state.projectOrigin = QStringLiteral("https://other.example");
        }
        first->writeState(state);
    };
    const auto bundleOf = [](const VaultObjectMap& objects) { return VaultSnapshotBundle::encode(objects); };

    // The lambdas capture by reference and run only in the loop below, after startOver. "first"
    // therefore means the device of the case's own new account, not the one present when this
    // table is built.
    const EdgeCase cases[] = {
        {"an empty bucket and a fresh vault",
         [&]() -> VaultSyncDevice& {
             importNumbered(*first->vault, 1);
             // Counted after the import and just before the run, so the one extra announcement
             // expected later is the run's own.
             announcedBefore = announcements();
             return *first;
         },
         SupabaseVaultSyncReport{0, true, false},
         [&](VaultSyncDevice& device) {
             const QList<VaultCloudSnapshot> listed = listing();
             ASSERT_EQ(listed.size(), 1);
             EXPECT_TRUE(listed[0].isV2);
             const detail::VaultSyncState state = device.state();
             // The run remembers its own upload too, so a later run does not download it back.
             EXPECT_EQ(sorted(state.seen), QStringList{listed[0].hash});
             EXPECT_EQ(state.coveredFingerprint, device.fingerprint());
             EXPECT_EQ(state.verifiedParts.size(), 2U) << "the manifest's part and the document's, each read back";
             EXPECT_EQ(announcements(), announcedBefore + 1);
             // Reads the raw file rather than the parsed state, which pins the version and the
             // order of the first keys on disk.
             EXPECT_TRUE(testing::readFile(device.statePath()).startsWith(R"({"version":1,"vaultId":")"));
         }},
        {"a second run without changes",
         [&]() -> VaultSyncDevice& {
             importNumbered(*first->vault, 1);
             first->sync();
             // Both counts are taken after the first run, so only the second one, which must do
             // nothing, is measured.
             announcedBefore = announcements();
             uploadsBefore = uploads();
             return *first;
         },
         SupabaseVaultSyncReport{0, false, false}, [&](VaultSyncDevice&) { quietSince(); }},
        {"a bucket of bundles only",
         [&]() -> VaultSyncDevice& {
             importNumbered(*first->vault, 1);
             // The name is the hash of one encoding and the content is a second one. This works
             // only because encoding the same objects twice gives the same bytes.
             putRaw(QStringLiteral("snapshots/%1.aead").arg(Sha256::hexOf(bundleOf(testing::captureOf(*first->vault)))),
                    bundleOf(testing::captureOf(*first->vault)));
             second = joinedDevice();
             return *second;
         },
         SupabaseVaultSyncReport{1, true, false},
         [&](VaultSyncDevice& device) {
             EXPECT_EQ(contentOf(*device.vault), contentOf(*first->vault));
             // The bundle that was put there and the snapshot this run uploads: 1 + 1 = 2.
             EXPECT_EQ(listing().size(), 2);
         }},
        {"a capture equal to a listed descriptor",
         [&]() -> VaultSyncDevice& {
             importNumbered(*first->vault, 1);
             first->sync();
             // Without its state the device no longer knows its own descriptor. It downloads it
             // again, hence downloaded = 1, but finds its capture already listed and uploads
             // nothing.
             QFile::remove(first->statePath());
             announcedBefore = announcements();
             uploadsBefore = uploads();
             return *first;
         },
         SupabaseVaultSyncReport{1, false, false},
         [&](VaultSyncDevice& device) {
             quietSince();
             EXPECT_EQ(sorted(device.state().seen), hashesOf(listing()));
         }},
        {"a snapshot whose bytes are not its name",
         [&]() -> VaultSyncDevice& {
             importNumbered(*first->vault, 1);
             first->sync();
             importNumbered(*first->vault, 2);
             first->sync();
             // The oldest, so that it is pulled last.
             const QString forged = testing::rowName(7);
             // The two bytes "{}" do not hash to the name they are stored under, so verification
             // must fail.
             putRaw(QStringLiteral("snapshots-v2/%1.json").arg(forged), QByteArrayLiteral("{}"));
             backdate(QStringLiteral("snapshots-v2/%1.json").arg(forged), "2020-01-01T00:00:00Z");
             second = joinedDevice();
             return *second;
         },
         messages::snapshotVerificationFailed,
         [&](VaultSyncDevice& device) {
             // Three snapshots are listed: two real ones and the forged one. The two merged before
             // the failure must already be recorded, so seen equals the listing less the forged
             // name.
             QStringList merged = hashesOf(listing());
             merged.removeOne(testing::rowName(7));
             EXPECT_EQ(sorted(device.state().seen), merged);
         }},
        {"a vault to restore and nothing listed",
         [&]() -> VaultSyncDevice& {
             // Nothing was uploaded for this account, so the joining device has no manifest to
             // take. The run must fail and not upload its empty vault.
             second = joinedDevice();
             return *second;
         },
         messages::nothingToRestore, [](VaultSyncDevice& device) { EXPECT_TRUE(device.vault->needsRestore()); }},
        // Both formats refuse a snapshot without the manifest before anything merges it.
        {"a vault to restore and a snapshot lacking the manifest",
         [&]() -> VaultSyncDevice& {
             const VaultDocument document = importNumbered(*first->vault, 1);
             const VaultObjectMap all = testing::captureOf(*first->vault);
             // Holds the document's object alone. The file is named by its true hash, so it passes
             // the name check and is refused for its content.
             const QByteArray bundle = bundleOf(testing::objectMapOf({*all.find(vault_objects::documentPath(document.id))}));
             putRaw(QStringLiteral("snapshots/%1.aead").arg(Sha256::hexOf(bundle)), bundle);
             second = joinedDevice();
             // Counted after putRaw, because that upload is a POST to the same path and would
             // otherwise be taken for the run's.
             uploadsBefore = uploads();
             return *second;
         },
         messages::damagedVersion,
         [&](VaultSyncDevice& device) {
             EXPECT_TRUE(device.vault->needsRestore());
             EXPECT_EQ(uploads(), uploadsBefore);
         }},
        {"another owner's state file",
         [&]() -> VaultSyncDevice& {
             stateWith("owner");
             return *first;
         },
         messages::otherAccountState, {}},
        {"another project's state file",
         [&]() -> VaultSyncDevice& {
             stateWith("project");
             return *first;
         },
         messages::otherAccountState, {}},
        {"a truncated state file",
         [&]() -> VaultSyncDevice& {
             // The ids and origin are right, so the failure comes from the cut below and not from
             // the account check.
             first->writeState({vaultId, ownerId, first->store().projectOrigin(), {testing::rowName(1)}, std::nullopt, {}});
             const QByteArray whole = testing::readFile(first->statePath());
             testing::writeFile(first->statePath(), whole.left(whole.size() - 2));
             return *first;
         },
         messages::localStateDamaged, {}},
        {"a local edit while the run uploads",
         [&]() -> VaultSyncDevice& { return *first; }, SupabaseVaultSyncReport{0, true, true},
         [&](VaultSyncDevice& device) { EXPECT_NE(device.state().coveredFingerprint, device.fingerprint()); },
         DurableFile::Hooks{{}, {}, [this](DurableFile::Step step, std::function<void()> work) -> QCoro::Task<> {
                                // The first write of a fresh vault's run is the commit after the upload.
                                if (step == DurableFile::Step::writeNext && first->vault->documents().isEmpty()) {
                                    // The import changes the vault after its capture was uploaded.
                                    // The run must report this and store the fingerprint of what
                                    // it uploaded, not of the edited vault. The vault is no longer
                                    // empty afterwards, so the edit happens once.
                                    SecureBytes pdf{QByteArrayView(pdfNumbered(9))};
                                    QString name = QStringLiteral("edited.pdf");
                                    (void)co_await first->vault->importPdfBytes(std::move(pdf), std::nullopt, std::move(name));
                                }
                                // Carries out the step itself, with or without an edit before it;
                                // left out, the state would not be written.
                                work();
                            }}},
    };

    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.what);
        startOver();
        VaultSyncDevice& device = c.prepare();
        SupabaseVaultSyncService service = device.service();
        // Set on the service made after prepare, so runs made during preparation are not affected.
        service.setStateWriteHooks(c.hooks);
        if (const auto* report = std::get_if<SupabaseVaultSyncReport>(&c.outcome)) {
            const SupabaseVaultSyncReport got = run(service.sync());
            EXPECT_EQ(got.downloaded, report->downloaded);
            EXPECT_EQ(got.uploaded, report->uploaded);
            EXPECT_EQ(got.changedSinceCapture, report->changedSinceCapture);
        } else {
            EXPECT_EQ(testing::failureOfTask<SupabaseVaultSyncException>(service.sync()).message(), std::get<QString>(c.outcome));
        }
        if (c.check) {
            c.check(device);
        }
    }
}

TEST_F(SupabaseVaultSyncTest, UploadsUpTo1024ListedSnapshotsAndPrunesWhatItsDescriptorCovers)
{
    // Rows without content, their names already handled by this device.
    importNumbered(*first->vault, 1);
    addDescriptorRows(1, 1025);
    detail::VaultSyncState state{vaultId, ownerId, first->store().projectOrigin(), {}, std::nullopt, {}};
    // Marking the rows as seen keeps the run from downloading them, which would fail as they have
    // no content.
    for (int i = 1; i <= 1024; ++i) {
        state.seen.insert(testing::rowName(i));
    }
    first->writeState(state);

    // 1,025 rows are listed, one more than a listing may hold.
    EXPECT_EQ(first->syncFailure(), messages::tooManyVersions);
    server->sql(QStringLiteral("delete from storage.objects where name = ?"), {vaultFolder() + QStringLiteral("/snapshots-v2/") + testing::rowName(1025) + ".json"});
    // 1,024 rows can be listed, but there is no room for one more, so the upload is refused.
    EXPECT_EQ(first->syncFailure(), messages::versionLimit);
    // Leaves 1,023 rows, so the upload makes 1,024 and the run can go on to prune.
    server->sql(QStringLiteral("delete from storage.objects where name = ?"), {vaultFolder() + QStringLiteral("/snapshots-v2/") + testing::rowName(1024) + ".json"});
    // The rows were all made in one instant: the newest 15 of them by name stay beside the upload.
    const SupabaseVaultSyncReport report = first->sync();
    EXPECT_TRUE(report.uploaded);
    const QList<VaultCloudSnapshot> listed = listing();
    EXPECT_EQ(listed.size(), SupabaseVaultSyncService::keptSnapshots);
    // The remembered names shrink with the bucket: those of pruned rows must go too.
    EXPECT_EQ(sorted(first->state().seen), hashesOf(listed));
}

TEST_F(SupabaseVaultSyncTest, PruningKeepsTheNewestSnapshotsAndTheirPartsSoAJoiningDeviceConverges)
{
    // This document lives through all forty changes. Its content was uploaded with the first
    // snapshot, long pruned at the end, yet later descriptors still need it.
    const VaultDocument kept = importNumbered(*first->vault, 0);
    for (int change = 1; change <= 40; ++change) {
        // Even changes only rename, odd ones add a document, so both kinds of snapshot are pruned:
        // 20 renames and 20 imports.
        if (change % 2 == 0) {
            run(first->vault->renameDocument(kept.id, QStringLiteral("renamed-%1.pdf").arg(change)));
        } else {
            importNumbered(*first->vault, change);
        }
        ASSERT_TRUE(first->sync().uploaded) << change;
    }
    const QList<VaultCloudSnapshot> listed = listing();
    EXPECT_EQ(listed.size(), SupabaseVaultSyncService::keptSnapshots);
    EXPECT_EQ(sorted(first->state().seen), hashesOf(listed));
    for (const VaultCloudSnapshot& snapshot : listed) {
        // Follows each remaining descriptor to its parts. A part shared with a pruned snapshot
        // must not have been deleted with it.
        const VaultSnapshotV2 descriptor = VaultSnapshotV2::decode(run(first->store().download(vaultId, snapshot)));
        for (const VaultSnapshotV2Object& object : descriptor.objects()) {
            for (const VaultSnapshotV2Part& part : object.parts) {
                EXPECT_EQ(run(first->store().downloadPart(vaultId, part)).size(), part.size);
            }
        }
    }

    second = joinedDevice();
    const SupabaseVaultSyncReport joined = second->sync();
    EXPECT_GE(joined.downloaded, 1);
    EXPECT_FALSE(joined.uploaded) << "its state is the newest descriptor's";
    EXPECT_EQ(second->fingerprint(), first->fingerprint());
    EXPECT_EQ(contentOf(*second->vault), contentOf(*first->vault));
}

// One random step of a device: a change of its vault or a run.
void randomStep(std::mt19937& random, VaultSyncDevice& device, int& counter)
{
    VaultRepository& vault = *device.vault;
    const QList<VaultDocument> documents = vault.documents();
    const QList<VaultFolder> folders = vault.folders();
    // Needs a size of at least 1, since 0 would ask for the range 0 to -1; the callers test for
    // empty lists first. A size of 3 gives 0, 1 or 2.
    const auto pick = [&random](auto size) { return static_cast<qsizetype>(std::uniform_int_distribution<qsizetype>(0, size - 1)(random)); };
    switch (std::uniform_int_distribution<int>(0, 6)(random)) {
    case 0:
        // Both devices share the counter, so no two steps make the same name or content. It is
        // raised before use and starts at 0, so document 0 stays unique to the conflict check.
        importNumbered(vault, ++counter);
        break;
    case 1:
        if (!documents.isEmpty()) {
            run(vault.renameDocument(documents[pick(documents.size())].id, QStringLiteral("name-%1.pdf").arg(++counter)));
        }
        break;
    case 2:
        if (!documents.isEmpty()) {
            run(vault.deleteDocument(documents[pick(documents.size())].id));
        }
        break;
    case 3:
        (void)run(vault.createFolder(QStringLiteral("folder-%1").arg(++counter)));
        break;
    case 4:
        if (!documents.isEmpty() && !folders.isEmpty()) {
            run(vault.moveDocument(documents[pick(documents.size())].id, folders[pick(folders.size())].id));
        }
        break;
    case 5:
        if (!folders.isEmpty()) {
            run(vault.deleteFolder(folders[pick(folders.size())].id));
        }
        break;
    // The value 6: on average one step in seven is a run, so edits pile up between runs.
    default:
        (void)device.sync();
        break;
    }
}

TEST_F(SupabaseVaultSyncTest, TwoDevicesEditingAtRandomConvergeAndKeepBothSidesOfAConflict)
{
    // A failing seed runs again with VELMORA_VAULT_SYNC_SEED.
    const QByteArray given = qgetenv("VELMORA_VAULT_SYNC_SEED");
    const unsigned seed = given.isEmpty() ? std::random_device{}() : given.toUInt();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);

    const VaultDocument shared = importNumbered(*first->vault, 0);
    ASSERT_TRUE(first->sync().uploaded);
    second = joinedDevice();
    (void)second->sync();

    // The same record changed on both sides between runs: the merge keeps both sides, one of them
    // as a conflict copy, on both devices.
    run(first->vault->renameDocument(shared.id, QStringLiteral("from-first.pdf")));
    // Both renames start from the same synchronised record. The first run then uploads one side,
    // the second device merges it with its own, and the last run brings the result back to the
    // first device.
    run(second->vault->renameDocument(shared.id, QStringLiteral("from-second.pdf")));
    (void)first->sync();
    (void)second->sync();
    (void)first->sync();
    for (VaultSyncDevice* device : {first.get(), second.get()}) {
        QStringList names;
        for (const auto& [name, bytes] : contentOf(*device->vault)) {
            // Searches by content, because the merge may have changed either name.
            if (bytes == pdfNumbered(0)) {
                names.append(name);
            }
        }
        ASSERT_EQ(names.size(), 2) << names.join(QLatin1Char(' ')).toStdString();
        // Either side may keep its plain name; the test does not fix which one wins.
        EXPECT_TRUE(names.contains(QStringLiteral("from-first.pdf/")) || names.contains(QStringLiteral("from-second.pdf/")));
        EXPECT_TRUE(names[0].contains(QStringLiteral("conflicto")) || names[1].contains(QStringLiteral("conflicto")));
    }

    int counter = 0;
    for (int step = 0; step < 16; ++step) {
        // The device is drawn before randomStep draws anything, so a seed always gives the same
        // order of draws.
        randomStep(random, std::bernoulli_distribution(0.5)(random) ? *first : *second, counter);
    }
    bool quiet = false;
    for (int round = 0; round < 6 && !quiet; ++round) {
        const SupabaseVaultSyncReport a = first->sync();
        const SupabaseVaultSyncReport b = second->sync();
        // One whole round must pass without an upload or a change on either side. An upload by the
        // second device reaches the first only in the next round, so a single idle device proves
        // nothing.
        quiet = !a.uploaded && !b.uploaded && !a.changedSinceCapture && !b.changedSinceCapture;
    }
    ASSERT_TRUE(quiet) << "the devices still upload after six rounds";
    EXPECT_EQ(first->fingerprint(), second->fingerprint());
    // The fingerprints compare the vaults' state; this also decrypts every document and compares
    // names, folders and plaintext.
    EXPECT_EQ(contentOf(*second->vault), contentOf(*first->vault));
}

} // namespace
} // namespace app
