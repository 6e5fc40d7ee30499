// Guards the merge of another device's sealed objects: nothing received is trusted before it
// authenticates, concurrent changes end in the same ids and revisions on every device whichever
// merges first, a document's losing side survives as a conflict copy, folders that live items
// still need come back, lost or stray local files are replaced by authentic ones, and a state
// already held writes nothing.
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "vault/vault_test_support.h"

#include <QDirIterator>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace app {
namespace {

using detail::VaultDocumentRecord;
using detail::VaultFolderRecord;
using detail::VaultKeyScheme;
using testing::captureOf;
using testing::fingerprintOf;
using testing::merge;
using testing::TwoDevices;

using testing::samplePdf;

// The ids and revisions of a merge as every installation derives them.
QString derivedId(const QString& text) { return Sha256::hexOf(QByteArray("pdf-velmora/vault/merge/v1:") + text.toUtf8()).left(32); }

// Sixteen equal bytes as 32 hex digits, the same width as derivedId: '\x11' gives "1111...".
// Queued as raw bytes on a device's random source, they make a change's revision known in advance.
QString revisionOf(char byte) { return QString::fromLatin1(QByteArray(16, byte).toHex()); }

// Every file below a folder: its bytes and its modification and status-change times.
QMap<QString, std::tuple<QByteArray, std::int64_t, std::int64_t>> snapshot(const QString& root)
{
    // Keyed by full path, so an added, removed or renamed file shows up in a comparison as well as
    // a changed one. Empty folders are not recorded.
    QMap<QString, std::tuple<QByteArray, std::int64_t, std::int64_t>> files;
    // QDir::Hidden is needed because the iterator would otherwise skip dot files, and a leftover
    // hidden file would go unnoticed.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The times catch a rewrite with identical bytes, which comparing contents alone would
        // miss.
        const posix::FileStatus status = posix::status(path);
        files.insert(path, {testing::readFile(path), status.modifiedNs, status.changedNs});
    }
    return files;
}

// Returns a reference into the map given, so a caller that keeps it must hold the manifest in a
// local; copying one field out of a temporary manifest within the same statement is fine too.
template <typename Record> const Record& recordOf(const detail::RecordMap<Record>& records, const QString& id)
{
    const Record* record = records.find(id);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can't be used in a function that
    // returns a value. The default record below lets the test go on and report further mismatches
    // instead of dereferencing null.
    EXPECT_NE(record, nullptr) << id.toStdString();
    static const Record none{};
    return record != nullptr ? *record : none;
}

// Builds a state with a folder, a live document, a deleted one and a rename, brings B up to it
// once, then merges four captures that hold nothing new. Result value, files on disk and change
// signals must all agree that nothing happened.
TEST(VaultMerge, AStateAlreadyHeldWritesNothing)
{
    TwoDevices d;
    const VaultFolder folder = testing::run(d.a->createFolder(QStringLiteral("Cartas")));
    const VaultDocument kept = testing::importSample(*d.a, QStringLiteral("kept"), folder.id);
    testing::run(d.a->deleteDocument(testing::importSample(*d.a, QStringLiteral("gone")).id));
    // Captured before the rename below, so it holds a revision that both devices have left behind
    // by the time it is merged.
    const VaultObjectMap older = captureOf(*d.a);
    testing::run(d.a->renameDocument(kept.id, QStringLiteral("renamed")));

    EXPECT_EQ(merge(*d.b, captureOf(*d.a)), VaultMergeResult::merged);
    EXPECT_FALSE(d.b->needsRestore());
    EXPECT_EQ(d.b->documents(), d.a->documents());
    EXPECT_EQ(d.b->folders(), d.a->folders());
    EXPECT_EQ(fingerprintOf(*d.b), fingerprintOf(*d.a));

    // Taken only after B's first merge, which does write; from here on no file on either device
    // may change.
    const auto diskA = snapshot(d.worldA.root());
    const auto diskB = snapshot(d.worldB.root());
    QSignalSpy changesA(d.a.get(), &VaultRepository::changed);
    QSignalSpy changesB(d.b.get(), &VaultRepository::changed);
    EXPECT_EQ(merge(*d.a, captureOf(*d.a)), VaultMergeResult::unchanged) << "its own capture";
    EXPECT_EQ(merge(*d.b, captureOf(*d.a)), VaultMergeResult::unchanged) << "the same records again";
    EXPECT_EQ(merge(*d.a, captureOf(*d.b)), VaultMergeResult::unchanged) << "the same records sealed by the other device";
    EXPECT_EQ(merge(*d.b, older), VaultMergeResult::unchanged) << "an older state";
    // The maps include modification and status-change times, so even writing the same manifest
    // again would fail here.
    EXPECT_EQ(snapshot(d.worldA.root()), diskA);
    EXPECT_EQ(snapshot(d.worldB.root()), diskB);
    // Counts can't be negative, so a sum of zero means neither device announced a change.
    EXPECT_EQ(changesA.count() + changesB.count(), 0);
}

// The side with the smaller revision keeps the document's id with its own name and folder; the
// other side's version becomes a copy. With the rename at 1111... and the move at 2222..., the id
// ends as "acta final.pdf" outside any folder, and the copy is "acta (copia en conflicto
// 222222).pdf" inside "Destino".
TEST(VaultMerge, ARenameAgainstAMoveKeepsTheSmallerRevisionAndCopiesTheOtherAlikeOnBothDevices)
{
    // Which side's revision is smaller decides which keeps the id; both ways are tried.
    for (const bool renameIsSmaller : {true, false}) {
        SCOPED_TRACE(renameIsSmaller);
        TwoDevices d;
        const VaultFolder folder = testing::run(d.a->createFolder(QStringLiteral("Destino")));
        const VaultDocument original = testing::importSample(*d.a, QStringLiteral("acta"));
        // B must hold the document and the folder before the two sides part, so that both changes
        // start from the same base revision.
        d.exchange();
        // Read before either change, since the rename and the move each replace it; it is expected
        // again as the oldest ancestor.
        const QString base = recordOf(d.worldA.storedManifest(*d.a).documents, original.id).revision;
        const QString renamed = revisionOf(renameIsSmaller ? '\x11' : '\x22');
        const QString moved = revisionOf(renameIsSmaller ? '\x22' : '\x11');
        // The next random bytes the device draws become the revision of its next change, so the
        // queueing has to stand directly before that change.
        d.worldA.random.queue(QByteArray::fromHex(renamed.toLatin1()));
        testing::run(d.a->renameDocument(original.id, QStringLiteral("acta final")));
        d.worldB.random.queue(QByteArray::fromHex(moved.toLatin1()));
        testing::run(d.b->moveDocument(original.id, folder.id));

        // Each device merges what the other had, neither knowing of the other's merge.
        const VaultObjectMap fromA = captureOf(*d.a);
        // fromA was captured before this merge. A later capture would hand B the finished result,
        // and B would never have to work out the conflict itself.
        EXPECT_EQ(merge(*d.a, captureOf(*d.b)), VaultMergeResult::merged);
        EXPECT_EQ(merge(*d.b, fromA), VaultMergeResult::merged);
        EXPECT_EQ(fingerprintOf(*d.a), fingerprintOf(*d.b));

        // Sorting the two revisions makes the lineage text the same on both devices, whichever
        // side is local. Each id and revision derived from it therefore agrees without the devices
        // exchanging anything.
        const QString r1 = std::min(renamed, moved);
        const QString r2 = std::max(renamed, moved);
        const QString lineage = original.id + QLatin1Char(':') + r1 + QLatin1Char(':') + r2;
        const detail::VaultManifest stored = d.worldB.storedManifest(*d.b);
        const VaultDocumentRecord& merged = recordOf(stored.documents, original.id);
        EXPECT_EQ(merged.name, renameIsSmaller ? QStringLiteral("acta final.pdf") : QStringLiteral("acta.pdf"));
        EXPECT_EQ(merged.folderId, renameIsSmaller ? std::nullopt : std::optional<QString>(folder.id));
        EXPECT_EQ(merged.revision, derivedId(QStringLiteral("merge-revision:") + lineage));
        // Both merged revisions come first, the smaller one leading, followed by the base they
        // share.
        EXPECT_EQ(merged.ancestors, (QStringList{r1, r2, base}));

        // The id is derived rather than drawn at random, so the copies made separately on A and B
        // are one document. Random ids would leave two copies after the next exchange.
        const VaultDocumentRecord& copy = recordOf(stored.documents, derivedId(QStringLiteral("copy-id:") + lineage));
        const QString loserRevision = renameIsSmaller ? moved : renamed;
        // The tag is the first six digits of the losing revision. The loser holds the '\x22'
        // revision in both passes, so it reads 222222 each time, while the name in front changes
        // with the side that lost.
        EXPECT_EQ(copy.name, (renameIsSmaller ? QStringLiteral("acta") : QStringLiteral("acta final")) + QStringLiteral(" (copia en conflicto ") +
                                 loserRevision.left(6) + QStringLiteral(").pdf"));
        // The copy keeps the losing side's folder: "Destino" if the move lost, none if the rename
        // did.
        EXPECT_EQ(copy.folderId, renameIsSmaller ? std::optional<QString>(folder.id) : std::nullopt);
        EXPECT_EQ(copy.createdAt, original.createdAt);
        EXPECT_EQ(copy.revision, derivedId(QStringLiteral("copy-revision:") + lineage));
        // The copy is a new document without a past, so it lists neither the original's revisions
        // nor the base.
        EXPECT_TRUE(copy.ancestors.isEmpty());
        for (VaultRepository* device : {d.a.get(), d.b.get()}) {
            EXPECT_EQ(testing::run(device->readPdf(copy.id)).view(), samplePdf);
            EXPECT_EQ(device->documents().size(), 2);
        }
        // Each device sealed its copy itself: the files differ, their content does not.
        EXPECT_NE(testing::readFile(d.worldA.documentFile(copy.id)), testing::readFile(d.worldB.documentFile(copy.id)));
        EXPECT_EQ(merge(*d.a, captureOf(*d.b)), VaultMergeResult::unchanged);
        EXPECT_EQ(merge(*d.b, captureOf(*d.a)), VaultMergeResult::unchanged);
    }
}

// Unlike a rename against a move, the outcome doesn't depend on which revision is smaller, so none
// is queued. The id stays deleted and the renamed version lives on under a new id; if both sides
// delete, there is nothing to copy.
TEST(VaultMerge, ADeletionWinsAndTheOtherSidesRenameSurvivesAsACopy)
{
    for (const bool bothDelete : {false, true}) {
        SCOPED_TRACE(bothDelete);
        TwoDevices d;
        const VaultDocument original = testing::importSample(*d.a, QStringLiteral("informe"));
        d.exchange();
        testing::run(d.a->deleteDocument(original.id));
        if (bothDelete) {
            testing::run(d.b->deleteDocument(original.id));
        } else {
            testing::run(d.b->renameDocument(original.id, QStringLiteral("informe revisado")));
        }
        // Read before B merges, because the merge turns this id into a tombstone. Its first six
        // digits are expected in the copy's name.
        const QString renamed = recordOf(d.worldB.storedManifest(*d.b).documents, original.id).revision;
        // Taken before A merges, so that B meets the bare deletion and settles the conflict
        // itself.
        const VaultObjectMap fromA = captureOf(*d.a);
        (void)merge(*d.a, captureOf(*d.b));
        (void)merge(*d.b, fromA);
        EXPECT_EQ(fingerprintOf(*d.a), fingerprintOf(*d.b));

        const detail::VaultManifest stored = d.worldA.storedManifest(*d.a);
        EXPECT_TRUE(recordOf(stored.documents, original.id).deleted);
        EXPECT_FALSE(QFileInfo::exists(d.worldB.documentFile(original.id))) << "removed once the tombstone was committed";
        if (bothDelete) {
            // Two deletions of one document end as a single tombstone, with no copy beside it.
            EXPECT_EQ(stored.documents.size(), 1U);
            EXPECT_TRUE(d.a->documents().isEmpty());
            EXPECT_TRUE(d.b->documents().isEmpty());
            continue;
        }
        for (VaultRepository* device : {d.a.get(), d.b.get()}) {
            // ASSERT, because front() on an empty list is undefined.
            ASSERT_EQ(device->documents().size(), 1);
            const VaultDocument copy = device->documents().front();
            EXPECT_EQ(copy.name, QStringLiteral("informe revisado (copia en conflicto ") + renamed.left(6) + QStringLiteral(").pdf"));
            EXPECT_EQ(testing::run(device->readPdf(copy.id)).view(), samplePdf);
        }
    }
}

// B puts a document into a folder that A has deleted along with its parent. The document needs
// "Dentro", and "Dentro" needs "Arriba", so the merge has to bring back the whole chain and not
// just the direct parent.
TEST(VaultMerge, FoldersDeletedOnOneSideComeBackForWhatTheOtherPutIntoThem)
{
    TwoDevices d;
    const VaultFolder top = testing::run(d.a->createFolder(QStringLiteral("Arriba")));
    const VaultFolder inner = testing::run(d.a->createFolder(QStringLiteral("Dentro"), top.id));
    d.exchange();
    testing::run(d.a->deleteFolder(inner.id));
    testing::run(d.a->deleteFolder(top.id));
    // Kept from before the merge, because the tombstones' revisions and ancestors are what the
    // restored folders' values are derived from.
    const detail::VaultManifest deletedOnA = d.worldA.storedManifest(*d.a);
    // B hasn't received the deletions yet, so the folder is still live there and takes the import.
    const VaultDocument added = testing::importSample(*d.b, QStringLiteral("nuevo"), inner.id);

    (void)merge(*d.a, captureOf(*d.b));
    (void)merge(*d.b, captureOf(*d.a));
    // Here B merged A's finished result instead of A's earlier state, so B had to accept the
    // restored folders over the ones it still held.
    EXPECT_EQ(fingerprintOf(*d.a), fingerprintOf(*d.b));
    const detail::VaultManifest stored = d.worldA.storedManifest(*d.a);
    for (const VaultFolder& folder : {top, inner}) {
        const VaultFolderRecord& tombstone = recordOf(deletedOnA.folders, folder.id);
        const VaultFolderRecord& back = recordOf(stored.folders, folder.id);
        EXPECT_FALSE(back.deleted);
        EXPECT_EQ(back.parentId, folder.parentId);
        // Only the folder's id and its tombstone's revision go into this, so devices that restore
        // the same deleted folder arrive at the same revision, whatever content made them do it.
        EXPECT_EQ(back.revision, derivedId(QStringLiteral("resurrect-folder-for-contents:") + folder.id + QLatin1Char(':') + tombstone.revision));
        // The tombstone's revision goes in front of its own ancestors, which places the restored
        // folder after the deletion instead of beside it.
        EXPECT_EQ(back.ancestors, QStringList{tombstone.revision} + tombstone.ancestors);
    }
    for (VaultRepository* device : {d.a.get(), d.b.get()}) {
        EXPECT_EQ(device->folders(), (QList<VaultFolder>{top, inner}));
        EXPECT_EQ(device->documents(), QList<VaultDocument>{added});
    }
}

// Folders are settled the other way round from documents: the rename beats the deletion, and no
// copy is made. The folder keeps its id, so whatever refers to it stays valid.
TEST(VaultMerge, AFolderDeletedOnOneSideAndRenamedOnTheOtherStaysLiveWithTheNewName)
{
    TwoDevices d;
    const VaultFolder folder = testing::run(d.a->createFolder(QStringLiteral("Viejo")));
    d.exchange();
    testing::run(d.a->deleteFolder(folder.id));
    testing::run(d.b->renameFolder(folder.id, QStringLiteral("Nuevo")));
    // Captured before A merges, so both devices resolve the deletion against the rename
    // independently.
    const VaultObjectMap fromA = captureOf(*d.a);
    (void)merge(*d.a, captureOf(*d.b));
    (void)merge(*d.b, fromA);
    for (VaultRepository* device : {d.a.get(), d.b.get()}) {
        EXPECT_EQ(device->folders(), (QList<VaultFolder>{{folder.id, QStringLiteral("Nuevo"), std::nullopt}}));
        EXPECT_EQ(device->documents().size(), 0);
    }
    EXPECT_EQ(fingerprintOf(*d.a), fingerprintOf(*d.b));
}

// The stem is shortened, never the suffix. The suffix with ".pdf" takes 32 UTF-16 units, which
// leaves 88 of the 120 for the stem.
TEST(VaultMerge, ConflictNamesStayValidStoredNamesOfAtMost120Units)
{
    const QString revision = QStringLiteral("abcdef0123456789abcdef0123456789");
    const QString suffix = QStringLiteral(" (copia en conflicto abcdef).pdf");
    // One character but two UTF-16 units, so a cut by unit count can fall between its halves.
    const QString emoji = QStringLiteral("\U0001F600");
    // An ending ".PDF" is recognised in any case and written back as ".pdf", and a name without
    // one gains it. The 116 x's are cut to 88; with 86 x's the emoji fills units 87 and 88 and
    // just fits.
    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {QStringLiteral("Informe.PDF"), QStringLiteral("Informe") + suffix},
        {QStringLiteral("notas"), QStringLiteral("notas") + suffix},
        {QString(116, QLatin1Char('x')) + QStringLiteral(".pdf"), QString(88, QLatin1Char('x')) + suffix},
        // The 88th unit starts a surrogate pair: the pair goes whole.
        {QString(87, QLatin1Char('x')) + emoji + QStringLiteral("yy.pdf"), QString(87, QLatin1Char('x')) + suffix},
        {QString(86, QLatin1Char('x')) + emoji + QStringLiteral("yy.pdf"), QString(86, QLatin1Char('x')) + emoji + suffix},
        // Nothing before ".pdf": a stored name may not start with the suffix's blank.
        {QStringLiteral(".pdf"), QStringLiteral("(copia en conflicto abcdef).pdf")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString name = detail::vaultConflictName(c.name, revision);
        EXPECT_EQ(name, c.expected);
        // A valid name comes back from the check unchanged, so equality shows that the result
        // obeys the rules for stored names.
        EXPECT_EQ(detail::vaultValidName(name), name);
        // Half a surrogate pair can't be encoded in UTF-8 and would come back as a replacement
        // character, so this equality fails if the cut split the emoji.
        EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name);
    }

    // Through a merge, a copy's name is written and read back unchanged.
    for (const QString& original : {QString(116, QLatin1Char('x')) + QStringLiteral(".pdf"), QString(87, QLatin1Char('x')) + emoji + QStringLiteral(".pdf")}) {
        TwoDevices d;
        const VaultFolder folder = testing::run(d.a->createFolder(QStringLiteral("F")));
        const VaultDocument document = testing::importSample(*d.a, original);
        d.exchange();
        // A's rename gets the smaller revision and keeps the id. B's move loses, and as B never
        // renamed the document, its copy has to carry the long original name.
        d.worldA.random.queue(QByteArray(16, '\x11'));
        testing::run(d.a->renameDocument(document.id, QStringLiteral("corto")));
        d.worldB.random.queue(QByteArray(16, '\x22'));
        testing::run(d.b->moveDocument(document.id, folder.id));
        (void)merge(*d.a, captureOf(*d.b));
        // Locking and unlocking makes the check rest on what was stored, not on what the merge
        // left in memory.
        d.a->lock();
        ASSERT_EQ(testing::run(d.a->unlock(testing::securePin(TwoDevices::pin))).status, VaultUnlockStatus::success);
        ASSERT_FALSE(d.a->needsRestore());
        QStringList names;
        for (const VaultDocument& listed : d.a->documents()) {
            names.append(listed.name);
        }
        // The second original has a stem of 89 units, so the pair at units 88 and 89 is dropped
        // whole: 87 x's and the 32-unit suffix, 119 in all.
        EXPECT_TRUE(names.contains(detail::vaultConflictName(original, revisionOf('\x22')))) << names.join(QLatin1Char('|')).toStdString();
    }
}

// Two ways in which B's disk can disagree with its records: a file that no record accounts for,
// and a record whose file is gone. In both, the received object must end up in place.
TEST(VaultMerge, LostAndStrayLocalFilesAreReplacedByTheAuthenticReceivedObjects)
{
    TwoDevices d;
    const VaultDocument document = testing::importSample(*d.a, QStringLiteral("a"));
    // An import on B that stopped between its file and its manifest left a file under this id.
    QDir().mkpath(QFileInfo(d.worldB.documentFile(document.id)).path());
    // Merely finding a file at this path must not count as having the document: if the merge kept
    // these bytes, the read below could not return the sample.
    testing::writeFile(d.worldB.documentFile(document.id), QByteArray("PVV1") + QByteArray(40, 'z'));
    EXPECT_EQ(merge(*d.b, captureOf(*d.a)), VaultMergeResult::merged);
    EXPECT_EQ(testing::run(d.b->readPdf(document.id)).view(), samplePdf);

    // A file lost while the vault is open comes back, though every record is already there.
    QFile::remove(d.worldB.documentFile(document.id));
    // The bytes are copied out within this statement, while the temporary capture that find points
    // into still exists.
    const QByteArray manifest = captureOf(*d.a).find(vault_objects::manifestPath)->bytes;
    // B holds each record of this manifest, but the answer is still no while a live document's
    // file is missing. It turns to yes once the merge has put the file back.
    EXPECT_FALSE(testing::run(d.b->containsEncryptedManifest(manifest)));
    EXPECT_EQ(merge(*d.b, captureOf(*d.a)), VaultMergeResult::merged);
    EXPECT_EQ(testing::run(d.b->readPdf(document.id)).view(), samplePdf);
    EXPECT_TRUE(testing::run(d.b->containsEncryptedManifest(manifest)));
}

// Each case takes one good capture and alters a single object, so a refusal can be put down to
// that alteration. After each one B must have the same files and records as before.
TEST(VaultMerge, TamperedObjectsAreRefusedAndLeaveTheVaultAsItWas)
{
    TwoDevices d;
    const VaultDocument kept = testing::importSample(*d.a, QStringLiteral("kept"));
    // "kept" reaches B here, while "fresh" and "other" exist only on A. The cases can thus alter
    // both a document B already has and one it would be receiving.
    d.exchange();
    const VaultDocument fresh = testing::importSample(*d.a, QStringLiteral("fresh"));
    const VaultDocument other = testing::importSample(*d.a, QStringLiteral("other"));
    const VaultObjectMap good = captureOf(*d.a);
    // With the vault's real key the test can seal objects that decrypt correctly, which reaches
    // the checks on id, content and revision that lie behind authentication.
    const SecureBytes key = testing::run(d.a->exportMasterKeyForBiometricEnrollment());
    const QString vaultId = d.a->vaultId();
    // The additional data binds an object to its role, vault and id. Choosing it freely allows an
    // object that is properly sealed but claims to be something else.
    const auto sealedFor = [&](QByteArrayView plaintext, const QString& aad) { return VaultKeyScheme::sealWith(fillSecureRandom, plaintext, key, aad); };
    const auto with = [&good](const QString& path, const QByteArray& bytes) {
        // Works on a copy, so the good capture stays intact for the other cases. An existing path
        // gets the new bytes and an unknown one is added.
        VaultObjectMap objects = good;
        objects.put({path, bytes});
        return objects;
    };
    const auto without = [&good](const QString& path) {
        VaultObjectMap objects;
        for (const VaultSealedObject& object : good) {
            if (object.path != path) {
                objects.put(object);
            }
        }
        return objects;
    };
    // A separate vault with the same PIN, so its manifest differs by vault and not by PIN.
    testing::VaultWorld elsewhere;
    const std::unique_ptr<VaultRepository> otherVault = elsewhere.repository();
    testing::run(otherVault->createPin(testing::securePin(TwoDevices::pin)));
    // A well-formed manifest without folders or documents that names a different vault id. Sealed
    // below with this vault's key, it can be refused only for the id.
    const SecureBytes emptyManifest = detail::encodeManifestPlaintext(testing::idOf('7'), {}, {});
    const QString freshPath = vault_objects::documentPath(fresh.id);

    // The last case alone expects a conflict: its PDF is properly sealed for the right id, but
    // differs from what B already holds under the same revision. The others count as corrupt.
    const struct {
        const char* what;
        VaultObjectMap objects;
        bool conflict;
    } cases[] = {
        {"an extra document path", with(vault_objects::documentPath(testing::idOf('9')), good.find(freshPath)->bytes), false},
        {"an extra path of another kind", with(QStringLiteral("notes.txt"), "x"), false},
        {"a missing live object", without(freshPath), false},
        {"no manifest", without(vault_objects::manifestPath), false},
        {"a manifest of another vault", with(vault_objects::manifestPath, captureOf(*otherVault).find(vault_objects::manifestPath)->bytes), false},
        {"a manifest under this key for another vault id",
         with(vault_objects::manifestPath, sealedFor(emptyManifest.view(), VaultKeyScheme::manifestAad(testing::idOf('7')))), false},
        {"a document sealed for another id", with(freshPath, good.find(vault_objects::documentPath(other.id))->bytes), false},
        {"a received PDF that is not one", with(freshPath, sealedFor("<html>", VaultKeyScheme::documentAad(vaultId, fresh.id))), false},
        {"other content under a known id and revision",
         with(vault_objects::documentPath(kept.id), sealedFor("%PDF-1.7\n% forged\n", VaultKeyScheme::documentAad(vaultId, kept.id))), true},
    };
    // Taken once before the loop, so any trace a refused merge leaves behind also fails the cases
    // after it.
    const auto disk = snapshot(d.worldB.root());
    const QString fingerprint = fingerprintOf(*d.b);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.conflict) {
            EXPECT_THROW(merge(*d.b, c.objects), VaultConflictException);
        } else {
            EXPECT_THROW(merge(*d.b, c.objects), VaultCorruptException);
        }
        EXPECT_EQ(snapshot(d.worldB.root()), disk);
        EXPECT_EQ(fingerprintOf(*d.b), fingerprint);
    }
    // The unaltered capture still merges, which shows that the refusals came from the alterations
    // and that they left B able to go on. The three documents are "kept", "fresh" and "other".
    EXPECT_EQ(merge(*d.b, good), VaultMergeResult::merged);
    EXPECT_EQ(d.b->documents().size(), 3);
}

} // namespace
} // namespace app
