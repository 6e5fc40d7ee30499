// Guards the load: candidate order, set-aside of damaged indexes, unfinished removals, missing and orphan PDFs, and the recovery notices.
#include "library_fixtures.h"

#include "palvex_pdf/core/errors.h"

#include <gtest/gtest.h>

#include <functional>

namespace app::testing {
namespace {

// Expected whenever the list was rebuilt from orphan PDFs or taken from the next or backup index.
// The full text is compared, so a change of wording must be made here too.
const QString kRecovered = QStringLiteral("Se recuperó la biblioteca tras un cierre inesperado. Revisa los documentos y sus nombres.");
// Expected when a valid main index lists a document whose PDF is absent.
const QString kPending = QStringLiteral("Se recuperaron documentos pendientes. Revisa la biblioteca.");

// Relative to the library root with a forward slash, the form in which root.listing() reports
// files.
QString pdfName(int n) { return QStringLiteral("documents/") + docId(n) + QStringLiteral(".pdf"); }
// Only the first eight characters of the id appear in the name given to a PDF that no index lists.
QString orphanName(int n) { return QStringLiteral("Documento recuperado ") + docId(n).left(8) + QStringLiteral(".pdf"); }

struct LayoutCase {
    const char* what;
    // Builds the files on disk before the repository is opened; it receives a fresh root for each
    // case.
    std::function<void(const LibraryRoot&)> layout;
    // Must be written in sorted order, since only the loaded names are sorted before the
    // comparison.
    QStringList names;                 // document names after the load, sorted
    std::optional<QString> notice;
    // Compared as a whole and in order, so a leftover file fails the case just as a missing one
    // does.
    QStringList files;                 // the root's and "documents"' files afterwards
    // Empty only for the untouched library, where the load must not create an index at all.
    std::optional<int> writtenVersion; // version of "library.json" afterwards, when one exists
};

TEST(LibraryLoadTest, LayoutsGiveListsNoticeAndFiles)
{
    // Cut off after a comma, so the reader refuses it as a syntax error and the load may move on
    // to the next candidate.
    const QByteArray damaged = "{\"version\":3,";
    const LayoutCase cases[] = {
        {"nothing at all", [](const LibraryRoot&) {}, {}, std::nullopt, {}, std::nullopt},
        {"orphans only",
         [](const LibraryRoot& r) {
             // These bytes match the id in the file name, so the rebuilt index stays at version 3.
             // The following case stores other bytes under the same name and expects version 4.
             r.putPdf(docId(1), QByteArray::number(1));
             r.putPdf(docId(2), QByteArray::number(2));
         },
         {orphanName(1), orphanName(2)},
         kRecovered,
         {pdfName(1), pdfName(2), QStringLiteral("library.json")},
         3},
        {"orphan whose bytes differ from its name", [](const LibraryRoot& r) { r.putPdf(docId(1), "other bytes"); }, {orphanName(1)}, kRecovered,
         {pdfName(1), QStringLiteral("library.json")}, 4},
        {"damaged main, valid next",
         [&](const LibraryRoot& r) {
             // The PDF has to exist, or the document listed in the next index would be dropped as
             // missing.
             r.putPdf(docId(1));
             writeFile(r.index(), damaged);
             r.putIndex(QStringLiteral("library.json.next"), {doc(docId(1), QStringLiteral("next.pdf"))});
         },
         {QStringLiteral("next.pdf")},
         kRecovered,
         {pdfName(1), QStringLiteral("library.json"), QStringLiteral("library.json.corrupt-")},
         3},
        {"main cut inside its last character, valid next",
         [&](const LibraryRoot& r) {
             r.putPdf(docId(1));
             // The text ends after two bytes of a three-byte UTF-8 character. Such a cut counts as
             // damage and falls through to the next index, unlike the invalid byte inside a
             // complete text, which stops the load in the last test.
             writeFile(r.index(), "{\"version\":3,\"documents\":[{\"name\":\"\xE2\x82");
             r.putIndex(QStringLiteral("library.json.next"), {doc(docId(1), QStringLiteral("next.pdf"))});
         },
         {QStringLiteral("next.pdf")},
         kRecovered,
         {pdfName(1), QStringLiteral("library.json"), QStringLiteral("library.json.corrupt-")},
         3},
        {"version 0 main, valid backup",
         [](const LibraryRoot& r) {
             r.putPdf(docId(1));
             // Version 0 is a format refusal, so the file is set aside and the backup is used. An
             // unknown higher version such as 5 stops the load instead.
             writeFile(r.index(), R"({"version":0,"documents":[],"folders":[]})");
             r.putIndex(QStringLiteral("library.json.bak"), {doc(docId(1), QStringLiteral("bak.pdf"))});
         },
         {QStringLiteral("bak.pdf")},
         kRecovered,
         // The backup that saved the library stays until a write has an index in force to keep.
         {pdfName(1), QStringLiteral("library.json"), QStringLiteral("library.json.bak"), QStringLiteral("library.json.corrupt-")},
         3},
        {"valid main wins over next and backup",
         [](const LibraryRoot& r) {
             // The three indexes list the same document under different names, so the loaded name
             // tells which file was read. The two unused candidates must stay on disk.
             r.putPdf(docId(1));
             r.putIndex(QStringLiteral("library.json"), {doc(docId(1), QStringLiteral("main.pdf"))});
             r.putIndex(QStringLiteral("library.json.next"), {doc(docId(1), QStringLiteral("next.pdf"))});
             r.putIndex(QStringLiteral("library.json.bak"), {doc(docId(1), QStringLiteral("bak.pdf"))});
         },
         {QStringLiteral("main.pdf")},
         std::nullopt,
         {pdfName(1), QStringLiteral("library.json"), QStringLiteral("library.json.bak"), QStringLiteral("library.json.next")},
         3},
        {"all candidates damaged",
         [&](const LibraryRoot& r) {
             r.putPdf(docId(1), QByteArray::number(1));
             // With every candidate set aside, the document can only return as an orphan, under a
             // name made from its id.
             for (const char* name : {"library.json", "library.json.next", "library.json.bak"}) {
                 writeFile(r.file(QString::fromLatin1(name)), damaged);
             }
         },
         {orphanName(1)},
         kRecovered,
         {pdfName(1), QStringLiteral("library.json"), QStringLiteral("library.json.bak.corrupt-"), QStringLiteral("library.json.corrupt-"),
          QStringLiteral("library.json.next.corrupt-")},
         3},
        {"unfinished removal of a listed document is undone",
         [](const LibraryRoot& r) {
             r.putIndex(QStringLiteral("library.json"), {doc(docId(1), QStringLiteral("kept.pdf"))});
             // The PDF exists only under its removal name. Because the index still lists the
             // document, the load must give the file its normal name back.
             writeFile(r.documents() + QStringLiteral("/.delete-") + docId(1) + QStringLiteral(".pdf"), "%PDF-1.4");
         },
         {QStringLiteral("kept.pdf")},
         std::nullopt,
         {pdfName(1), QStringLiteral("library.json")},
         3},
        {"finished removal leaves a file that goes",
         [](const LibraryRoot& r) {
             r.putIndex(QStringLiteral("library.json"), {});
             // The same leftover as in the case before, but no index entry refers to it. It must
             // be deleted, not adopted as an orphan, and no notice is due.
             writeFile(r.documents() + QStringLiteral("/.delete-") + docId(1) + QStringLiteral(".pdf"), "%PDF-1.4");
         },
         {},
         std::nullopt,
         {QStringLiteral("library.json")},
         3},
        {"listed PDF missing",
         [](const LibraryRoot& r) {
             r.putPdf(docId(2));
             // Document 1 has no PDF and leaves the list. That rewrites a valid index, so the
             // previous one is expected as the backup.
             r.putIndex(QStringLiteral("library.json"), {doc(docId(1), QStringLiteral("gone.pdf")), doc(docId(2), QStringLiteral("kept.pdf"))});
         },
         {QStringLiteral("kept.pdf")},
         kPending,
         {pdfName(2), QStringLiteral("library.json"), QStringLiteral("library.json.bak")},
         3},
        {"version 2 is rewritten without notice",
         [](const LibraryRoot& r) {
             r.putPdf(docId(1));
             // The writer gives version 3 here, so the older file is made by replacing the number
             // in its text. The folders key stays, as version 2 requires it.
             writeFile(r.index(), LibraryIndex::text({doc(docId(1), QStringLiteral("old.pdf"))}, {}).replace("\"version\":3", "\"version\":2"));
         },
         {QStringLiteral("old.pdf")},
         std::nullopt,
         {pdfName(1), QStringLiteral("library.json"), QStringLiteral("library.json.bak")},
         3},
        {"stale staging files are swept, other names left alone",
         [](const LibraryRoot& r) {
             r.putIndex(QStringLiteral("library.json"), {});
             // A staging file carries a document id in its name, yet must be removed instead of
             // being listed as an orphan. The index is not rewritten, hence no backup is expected.
             writeFile(r.documents() + QStringLiteral("/.import-1700000000000000-") + docId(9) + QStringLiteral(".pdf"), "%PDF-");
             writeFile(r.documents() + QStringLiteral("/notes.txt"), "x");
         },
         {},
         std::nullopt,
         {QStringLiteral("documents/notes.txt"), QStringLiteral("library.json")},
         3},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        const LibraryRoot root;
        c.layout(root);
        const auto repository = openRepository(root);
        QStringList names = namesOf(repository->documents());
        names.sort();
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(repository->recoveryNotice(), c.notice);
        EXPECT_EQ(root.listing(), c.files);
        if (c.writtenVersion) {
            // Reading through the strict reader also proves that the index left behind is well
            // formed.
            EXPECT_EQ(LibraryIndex::read(readFile(root.index())).version, *c.writtenVersion);
        }
    }
}

TEST(LibraryLoadTest, OrphanRecordsTakeTheFileTime)
{
    const LibraryRoot root;
    root.putPdf(docId(1), QByteArray::number(1));
    QFile file(root.pdf(docId(1)));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The 123 milliseconds show that the file time is not cut to whole seconds; in microseconds
    // the same instant is 1'600'000'000'123'000.
    const QDateTime mtime = QDateTime::fromMSecsSinceEpoch(1'600'000'000'123);
    // QFile can set a time only on an open file, and it is set after the content so that no later
    // write changes it.
    ASSERT_TRUE(file.setFileTime(mtime, QFileDevice::FileModificationTime));
    file.close();
    const auto repository = openRepository(root);
    ASSERT_EQ(repository->documents().size(), 1);
    const LibraryDocument orphan = repository->documents().front();
    EXPECT_EQ(orphan.importedAt().microsecondsSinceEpoch(), 1'600'000'000'123'000);
    EXPECT_EQ(orphan.lastOpenedAt(), orphan.importedAt());
    EXPECT_FALSE(orphan.importedAt().isUtc());
    EXPECT_FALSE(orphan.cloudEligible());
    EXPECT_FALSE(orphan.isFavorite());
    EXPECT_FALSE(orphan.folderId().has_value());
}

TEST(LibraryLoadTest, UnreadableIndexesStopTheLoadAndTouchNothing)
{
    const struct {
        const char* what;
        QByteArray main;
    } cases[] = {
        {"unknown version", R"({"version":5})"},
        {"not UTF-8", "{\"version\":3,\"documents\":[],\"folders\":[],\"x\":\"\xff\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LibraryRoot root;
        writeFile(root.index(), c.main);
        // A valid next index is at hand, so a load that fell back to it would succeed. The
        // expected exception shows that these two kinds of main index block the fallback.
        root.putIndex(QStringLiteral("library.json.next"), {});
        root.putPdf(docId(1));
        // Taken before the load, so that a rename, a new index or a set-aside file would show up
        // as a difference.
        const QStringList before = root.listing();
        DocumentRepository repository(root.path(), acceptAll);
        EXPECT_ANY_THROW(run(repository.load()));
        EXPECT_EQ(root.listing(), before);
        // The listing compares names only; this catches a main index rewritten in place.
        EXPECT_EQ(readFile(root.index()), c.main);
    }
}

} // namespace
} // namespace app::testing
