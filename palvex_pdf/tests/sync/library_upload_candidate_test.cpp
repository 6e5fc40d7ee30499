// Guards the preparation of an upload over a real library in a temporary folder: names that only
// hold e-mail punctuation are repaired in the library (as a repair the cloud journal ignores),
// other bad names are refused, and the stored PDF must be there, within the size limit and still
// hash to the document's content hash, or nothing reaches the cloud.
#include "data/library_fixtures.h"
#include "palvex_pdf/sync/cloud_library_models.h"
#include "palvex_pdf/sync/library_upload_candidate.h"

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

namespace app::testing {
namespace {

// A library whose one document has the name, a stored PDF of `bytes` and that content's hash;
// `damage` changes the stored file after the load.
struct CandidateCase {
    const char* what;
    QString name;
    // Left empty when the stored file stays as it was written.
    std::function<void(const QString& file)> damage;
    bool cloudEligible;
    // No value means that the preparation succeeds; with an issue, preparedName stays empty and is
    // not checked.
    std::optional<LibraryUploadIssue> issue;
    QString preparedName;
};

// Fills prepared only on success and leaves it untouched when the upload is refused. Other
// exceptions are not caught, so they fail the test instead of passing for a refusal.
std::optional<LibraryUploadIssue> issueOf(DocumentRepository& repository, const QString& id, LibraryUploadCandidate* prepared)
{
    try {
        *prepared = run(LibraryUploadCandidate::prepare(repository, id));
        return std::nullopt;
    } catch (const LibraryUploadException& e) {
        return e.issue();
    }
}

TEST(LibraryUploadCandidateTest, NamesFilesAndSizes)
{
    // Makes a damage function for a size. Growing a file with truncate fills it with zero bytes,
    // so the large cases need no large content written by the test.
    const auto resize = [](qint64 size) { return [size](const QString& file) { ASSERT_EQ(::truncate(QFile::encodeName(file).constData(), size), 0); }; };
    const auto rewrite = [](const QString& file) { writeFile(file, onePagePdf("other")); };
    // The limits are tested from both sides. Names need 5 characters, and 117 plus ".pdf" makes
    // 121, which is too long. A file of 52,428,800 bytes passes the size check and is refused for
    // its hash; one byte more is refused as too large.
    const CandidateCase cases[] = {
        {"five characters", QStringLiteral("a.pdf"), {}, true, std::nullopt, QStringLiteral("a.pdf")},
        {"four characters", QStringLiteral(".pdf"), {}, true, LibraryUploadIssue::invalidName, {}},
        {"upper-case ending", QStringLiteral("Acta.PDF"), {}, true, std::nullopt, QStringLiteral("Acta.PDF")},
        {"colon repaired", QStringLiteral("Acta: marzo.pdf"), {}, true, std::nullopt, QStringLiteral("Acta- marzo.pdf")},
        {"question mark repaired", QStringLiteral("¿Pagado?.pdf"), {}, true, std::nullopt, QStringLiteral("¿Pagado-.pdf")},
        {"slash not repairable", QStringLiteral("a/b.pdf"), {}, true, LibraryUploadIssue::invalidName, {}},
        {"backslash and colon not repairable", QStringLiteral("a\\b:c.pdf"), {}, true, LibraryUploadIssue::invalidName, {}},
        {"121 characters", QString(117, QLatin1Char('x')) + QStringLiteral(".pdf"), {}, true, LibraryUploadIssue::invalidName, {}},
        {"not cloud-eligible", QStringLiteral("a.pdf"), {}, false, LibraryUploadIssue::notInLibrary, {}},
        {"file missing", QStringLiteral("a.pdf"), [](const QString& f) { QFile::remove(f); }, true, LibraryUploadIssue::missingOriginal, {}},
        {"empty file", QStringLiteral("a.pdf"), resize(0), true, LibraryUploadIssue::changedOriginal, {}},
        {"52,428,800 bytes and other content", QStringLiteral("a.pdf"), resize(52'428'800), true, LibraryUploadIssue::changedOriginal, {}},
        {"52,428,801 bytes", QStringLiteral("a.pdf"), resize(52'428'801), true, LibraryUploadIssue::tooLarge, {}},
        {"changed bytes", QStringLiteral("a.pdf"), rewrite, true, LibraryUploadIssue::changedOriginal, {}},
    };
    for (const CandidateCase& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryRoot root;
        const QByteArray bytes = onePagePdf("candidate");
        // The document id doubles as its content hash, so the stored file matches its entry until
        // damage changes it.
        const QString id = Sha256::hexOf(bytes);
        root.putPdf(id, bytes);
        root.putIndex(QStringLiteral("library.json"),
                      {LibraryDocument(id, id, c.name, at(1'700'000'000), at(1'700'000'000), true, std::nullopt, c.cloudEligible)});
        auto repository = openRepository(root);
        ChangeRecorder recorder(*repository);
        if (c.damage) {
            // Runs after the library was opened, so the preparation itself has to notice the
            // missing or changed file.
            c.damage(root.pdf(id));
        }
        // Only a starting value, because the struct needs a document; it is overwritten when the
        // preparation succeeds.
        LibraryUploadCandidate prepared{repository->documents().front(), {}, 0};
        EXPECT_EQ(issueOf(*repository, id, &prepared), c.issue);
        if (c.issue) {
            // A refused upload must not have touched the library, not even to repair the name.
            EXPECT_TRUE(recorder.changes.isEmpty());
            continue;
        }
        EXPECT_EQ(prepared.document.name(), c.preparedName);
        EXPECT_EQ(prepared.file, root.pdf(id));
        EXPECT_EQ(prepared.length, bytes.size());
        // The repaired name has to be stored in the library as well, not just handed to the
        // upload.
        EXPECT_EQ(repository->documents().front().name(), c.preparedName);
        if (c.preparedName == c.name) {
            EXPECT_TRUE(recorder.changes.isEmpty());
        } else {
            ASSERT_EQ(recorder.changes.size(), 1);
            EXPECT_EQ(recorder.changes.front().kind(), LibraryChangeKind::documentChanged);
            // The origin marks the rename as a repair, which the engine's hook does not record; as
            // a user change it would be queued for sending again.
            EXPECT_EQ(recorder.changes.front().origin(), LibraryChangeOrigin::accountSyncRepair);
        }
    }

    LibraryRoot empty;
    auto repository = openRepository(empty);
    // The id is in no library here, so the preparation is refused and this value is never filled.
    LibraryUploadCandidate unused{doc(docId(1)), {}, 0};
    EXPECT_EQ(issueOf(*repository, docId(1), &unused), LibraryUploadIssue::notInLibrary);
}

// Each forbidden character becomes one hyphen, so the length stays the same: the five characters
// after the "a" in the second name give five hyphens. No value means beyond repair: outer spaces,
// control characters or another ending, even if a colon or question mark could be replaced.
TEST(LibraryUploadCandidateTest, NameRepairTable)
{
    const struct {
        QString name;
        std::optional<QString> repaired;
    } cases[] = {
        {QStringLiteral("a.pdf"), QStringLiteral("a.pdf")},
        {QStringLiteral("<a>|\"*\".pdf"), QStringLiteral("-a-----.pdf")},
        {QStringLiteral(" a.pdf"), std::nullopt},
        {QStringLiteral("a:b.pdf "), std::nullopt},
        {QStringLiteral("a\tb.pdf"), std::nullopt},
        {QStringLiteral("a\x7f.pdf"), std::nullopt},
        {QStringLiteral("a?.txt"), std::nullopt},
        {QStringLiteral("?.pdf"), QStringLiteral("-.pdf")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LibraryUploadCandidate::repairedEmailName(c.name), c.repaired) << c.name.toStdString();
    }
}

} // namespace
} // namespace app::testing
