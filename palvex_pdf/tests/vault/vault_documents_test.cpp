// Guards the vault's folders and documents: names, sizes and the PDF header are checked before
// anything is written; a failed change leaves neither a new file nor changed lists; plaintext is
// wiped when an operation ends; and a lock during a read never hands out plaintext.
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "vault/vault_test_support.h"

#include <QDir>
#include <QSemaphore>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace app {
namespace {

// The view ends at the terminating zero, which is not stored: the default text gives 17 bytes.
SecureBytes pdf(const char* text = "%PDF-1.7\n% vault\n") { return SecureBytes(QByteArrayView(text)); }

using testing::errorTextOf;

bool allZero(std::span<const std::uint8_t> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Every test starts with a new vault, unlocked by creating its PIN "1234"; tests that lock it open
// it again with the same PIN.
class VaultDocumentsTest : public ::testing::Test {
protected:
    void SetUp() override { testing::run(vault->createPin(testing::securePin(QStringLiteral("1234")))); }

    testing::VaultWorld world;
    // Declared after the world it is made from, so it is built after it and destroyed before it.
    std::unique_ptr<VaultRepository> vault = world.repository();

    VaultDocument import(const QString& name, std::optional<QString> folder = std::nullopt)
    {
        // The clock moves before each import so that two documents do not share a creation time,
        // which tests of the list order rely on.
        world.advanceSeconds(1);
        return testing::run(vault->importPdfBytes(pdf(), std::move(folder), name));
    }
    // QDir sorts by name, so two results can be compared directly. A missing folder gives an empty
    // list, and hidden files are left out.
    [[nodiscard]] QStringList storeFiles() const { return QDir(world.root() + QStringLiteral("/documents")).entryList(QDir::Files); }
    [[nodiscard]] QByteArray manifestBytes() const { return testing::readFile(world.root() + QStringLiteral("/manifest.v1.aead")); }
};

TEST_F(VaultDocumentsTest, NamesGetTheirExtensionAndStayWithinTheLimit)
{
    // An empty stored name marks a name that must be refused. The length counts with the
    // extension: 116 characters plus ".pdf" make 120 and pass, 118 would make 122 and fail. An
    // extension already there is kept in its own case.
    const struct {
        QString given;
        QString stored;
    } cases[] = {
        {QStringLiteral("  Informe "), QStringLiteral("Informe.pdf")},
        {QStringLiteral("Acta.PDF"), QStringLiteral("Acta.PDF")},
        {QStringLiteral("mixto.pDf"), QStringLiteral("mixto.pDf")},
        {QString(116, QLatin1Char('n')), QString(116, QLatin1Char('n')) + QStringLiteral(".pdf")},
        {QString(118, QLatin1Char('n')), QString()},
        {QStringLiteral("a/b"), QString()},
        {QStringLiteral(" "), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        if (c.stored.isEmpty()) {
            EXPECT_EQ(errorTextOf(vault->importPdfBytes(pdf(), std::nullopt, c.given)), QStringLiteral("Nombre no válido."));
        } else {
            EXPECT_EQ(import(c.given).name, c.stored);
        }
    }
    // One file for each of the four accepted names; the three refused ones wrote nothing.
    EXPECT_EQ(storeFiles().size(), 4);
}

TEST_F(VaultDocumentsTest, OnlyPdfBytesWithinTheSizeLimitAreTaken)
{
    // Four bytes lack the hyphen that ends the header. The five bytes "%PDF-" are the least that
    // is accepted, as the import further down shows.
    EXPECT_EQ(errorTextOf(vault->importPdfBytes(pdf("%PDF"), std::nullopt, QStringLiteral("a"))), QStringLiteral("El archivo seleccionado no es un PDF."));
    EXPECT_EQ(errorTextOf(vault->importPdfBytes(pdf("%PDX-1.7"), std::nullopt, QStringLiteral("a"))), QStringLiteral("El archivo seleccionado no es un PDF."));
    // One byte over the limit, with a valid header, so that only the size can be the reason for
    // the refusal.
    SecureBytes large(static_cast<std::size_t>(VaultRepository::maxPdfBytes) + 1);
    std::copy_n("%PDF-", 5, large.data());
    EXPECT_EQ(errorTextOf(vault->importPdfBytes(std::move(large), std::nullopt, QStringLiteral("a"))), QStringLiteral("El PDF es demasiado grande."));
    // Checked before the first accepted import, while any file here could only come from a refused
    // one.
    EXPECT_TRUE(storeFiles().isEmpty());

    const VaultDocument smallest = testing::run(vault->importPdfBytes(pdf("%PDF-"), std::nullopt, QStringLiteral("a")));
    EXPECT_EQ(testing::run(vault->readPdf(smallest.id)).view(), QByteArrayView("%PDF-"));

    testing::writeFile(world.folder.file(QStringLiteral("four.pdf")), "%PDF");
    testing::writeFile(world.folder.file(QStringLiteral("doc.pdf")), "%PDF-1.4\n%%EOF\n");
    EXPECT_EQ(errorTextOf(vault->importPdf(world.folder.file(QStringLiteral("four.pdf")), std::nullopt, QStringLiteral("x"))),
              QStringLiteral("El PDF no es válido o es demasiado grande."));
    // A folder given as the source is refused with the same text as a file that is too short.
    EXPECT_EQ(errorTextOf(vault->importPdf(world.folder.path(), std::nullopt, QStringLiteral("x"))), QStringLiteral("El PDF no es válido o es demasiado grande."));
    const VaultDocument fromFile = testing::run(vault->importPdf(world.folder.file(QStringLiteral("doc.pdf")), std::nullopt, QStringLiteral("x")));
    EXPECT_EQ(testing::run(vault->readPdf(fromFile.id)).view(), QByteArrayView("%PDF-1.4\n%%EOF\n"));
}

TEST_F(VaultDocumentsTest, UnchangedRenamesAndMovesWriteNothing)
{
    const VaultFolder folder = testing::run(vault->createFolder(QStringLiteral("Cartas")));
    const VaultDocument document = import(QStringLiteral("a.pdf"), folder.id);
    const QByteArray before = manifestBytes();
    // The spy starts after the setup, so it counts only signals from the three calls below. The
    // spaces around " a.pdf " are trimmed, which makes that rename equal to the stored name.
    QSignalSpy changes(vault.get(), &VaultRepository::changed);
    testing::run(vault->renameDocument(document.id, QStringLiteral(" a.pdf ")));
    testing::run(vault->moveDocument(document.id, folder.id));
    testing::run(vault->renameFolder(folder.id, QStringLiteral("Cartas")));
    EXPECT_EQ(manifestBytes(), before);
    EXPECT_EQ(changes.count(), 0);

    testing::run(vault->renameDocument(document.id, QStringLiteral("b")));
    testing::run(vault->moveDocument(document.id, std::nullopt));
    // The rename adds the extension, the move to no folder clears the folder, and the id and
    // creation time stay as they were.
    EXPECT_EQ(vault->documents().front(), (VaultDocument{document.id, QStringLiteral("b.pdf"), document.createdAt, std::nullopt}));
    // The document exists and the folder does not, so the error names the folder; the next line
    // has it the other way round.
    EXPECT_EQ(errorTextOf(vault->moveDocument(document.id, testing::idOf('9'))), QStringLiteral("Carpeta no encontrada."));
    EXPECT_EQ(errorTextOf(vault->renameDocument(testing::idOf('9'), QStringLiteral("c"))), QStringLiteral("PDF no encontrado."));
}

TEST_F(VaultDocumentsTest, DeletingAFolderMovesOnlyItsDirectChildrenUp)
{
    const VaultFolder top = testing::run(vault->createFolder(QStringLiteral("Top")));
    const VaultFolder middle = testing::run(vault->createFolder(QStringLiteral("Middle"), top.id));
    const VaultFolder inner = testing::run(vault->createFolder(QStringLiteral("Inner"), middle.id));
    // Once "Middle" is gone, "Top" holds two folders called "Inner". The deletion must accept the
    // equal names and neither merge nor rename them.
    const VaultFolder twin = testing::run(vault->createFolder(QStringLiteral("Inner"), top.id));
    const VaultDocument inMiddle = import(QStringLiteral("m"), middle.id);
    const VaultDocument inInner = import(QStringLiteral("i"), inner.id);

    testing::run(vault->deleteFolder(middle.id));
    const QList<VaultFolder> folders = vault->folders();
    // The two equal names may come in either order, so the expected list follows whichever id is
    // first. Both must now have "Top" as parent, and "Top" itself sorts after them.
    EXPECT_EQ(folders, (QList<VaultFolder>{inner.id == folders[0].id ? VaultFolder{inner.id, inner.name, top.id} : VaultFolder{twin.id, twin.name, top.id},
                                           inner.id == folders[0].id ? VaultFolder{twin.id, twin.name, top.id} : VaultFolder{inner.id, inner.name, top.id},
                                           VaultFolder{top.id, top.name, std::nullopt}}));
    for (const VaultDocument& document : vault->documents()) {
        // The document directly in "Middle" moves to "Top"; the one in "Inner" keeps its folder,
        // since that folder moved as a whole.
        EXPECT_EQ(document.folderId, document.id == inMiddle.id ? std::optional<QString>(top.id) : std::optional<QString>(inner.id));
    }
    EXPECT_EQ(inInner.folderId, inner.id);
}

TEST_F(VaultDocumentsTest, ReplacingGivesANewIdentityAtTheTopAndWipesTheInput)
{
    const VaultDocument first = import(QStringLiteral("first"));
    const VaultDocument second = import(QStringLiteral("second"));
    std::vector<std::size_t> wipedSizes;
    bool allWipedToZero = true;
    // The observer sees each buffer at its wipe: the sizes tell which buffer it was, and the flag
    // stays false after a single byte that is not zero.
    vault->setWipeObserver([&](std::span<const std::uint8_t> bytes) {
        wipedSizes.push_back(bytes.size());
        allWipedToZero = allWipedToZero && allZero(bytes);
    });
    // A later time puts the replacement ahead of "second", which was imported after the original.
    world.advanceSeconds(5);
    const VaultDocument replaced = testing::run(vault->replacePdfBytes(first.id, pdf("%PDF-1.7\n% edited\n")));
    EXPECT_NE(replaced.id, first.id);
    EXPECT_EQ(replaced.name, first.name);
    EXPECT_EQ(vault->documents().front().id, replaced.id);
    EXPECT_EQ(vault->documents().size(), 2);
    EXPECT_EQ(vault->documents().back().id, second.id);
    EXPECT_EQ(errorTextOf(vault->readPdf(first.id)), QStringLiteral("PDF no encontrado."));
    EXPECT_EQ(testing::run(vault->readPdf(replaced.id)).view(), QByteArrayView("%PDF-1.7\n% edited\n"));
    EXPECT_FALSE(storeFiles().contains(first.id + QStringLiteral(".pdf.aead")));
    // The edited text has 18 bytes and the default one 17, so the size alone tells the two apart.
    EXPECT_NE(std::find(wipedSizes.begin(), wipedSizes.end(), std::strlen("%PDF-1.7\n% edited\n")), wipedSizes.end());
    EXPECT_TRUE(allWipedToZero);

    // The sizes start again so that a 17-byte entry must come from this import; the zero check
    // carries on over both parts.
    wipedSizes.clear();
    (void)import(QStringLiteral("third"));
    EXPECT_NE(std::find(wipedSizes.begin(), wipedSizes.end(), std::strlen("%PDF-1.7\n% vault\n")), wipedSizes.end());
    EXPECT_TRUE(allWipedToZero);
}

TEST_F(VaultDocumentsTest, AFailedCommitLeavesNoNewFileAndUnchangedLists)
{
    const VaultDocument kept = import(QStringLiteral("kept"));
    const QStringList filesBefore = storeFiles();
    // By the commit, an import or a replacement has already written its document file, so the
    // failure must also take that file away. Creating a folder fails at the same step with only
    // the lists to protect.
    vault->setFileStepHook([](detail::VaultFileStep step) {
        if (step == detail::VaultFileStep::commitRename) {
            throw StateError(QStringLiteral("disk gone"));
        }
    });
    EXPECT_EQ(errorTextOf(vault->importPdfBytes(pdf(), std::nullopt, QStringLiteral("new"))), QStringLiteral("disk gone"));
    EXPECT_EQ(errorTextOf(vault->replacePdfBytes(kept.id, pdf())), QStringLiteral("disk gone"));
    EXPECT_EQ(errorTextOf(vault->createFolder(QStringLiteral("F"))), QStringLiteral("disk gone"));
    // The same names as before means two things: no new file stayed, and the failed replacement
    // did not remove the file of the document it was to replace.
    EXPECT_EQ(storeFiles(), filesBefore);
    EXPECT_EQ(vault->documents(), QList<VaultDocument>{kept});
    EXPECT_TRUE(vault->folders().isEmpty());
}

// The tombstone is what the user asked for: once it is stored the delete has happened, whatever
// becomes of the file, which the next unlock removes with every other left-over.
TEST_F(VaultDocumentsTest, ADeleteWhoseFileStaysSucceedsAndTheNextUnlockRemovesTheFile)
{
    const VaultDocument kept = import(QStringLiteral("kept"));
    const VaultDocument deleted = import(QStringLiteral("deleted"));
    vault->setFileStepHook([](detail::VaultFileStep step) {
        if (step == detail::VaultFileStep::removeDocument) {
            throw FileSystemException(QStringLiteral("remove"), QString(), EIO);
        }
    });
    // An empty text means that no error came back, although removing the file failed.
    EXPECT_EQ(errorTextOf(vault->deleteDocument(deleted.id)), QString());
    EXPECT_EQ(vault->documents(), QList<VaultDocument>{kept});
    EXPECT_EQ(errorTextOf(vault->deleteDocument(deleted.id)), QStringLiteral("PDF no encontrado."));
    // The hook would make later removals fail too, so it goes before the unlock that has to clear
    // the folder.
    vault->setFileStepHook({});
    EXPECT_TRUE(storeFiles().contains(deleted.id + QStringLiteral(".pdf.aead")));
    // A file no record names (an import cut short) and a staging file go the same way.
    const QString store = world.root() + QStringLiteral("/documents/");
    testing::writeFile(store + QString(32, QLatin1Char('9')) + QStringLiteral(".pdf.aead"), "sealed");
    // This name begins with the whole file name of the kept document, so a clean-up that compared
    // only the beginning would leave it.
    testing::writeFile(store + kept.id + QStringLiteral(".pdf.aead.partial-1-2"), "half");

    vault->lock();
    EXPECT_EQ(testing::run(vault->unlock(testing::securePin(QStringLiteral("1234")))).status, VaultUnlockStatus::success);
    // Hidden files are listed here as well, unlike in storeFiles(), so no left-over can escape the
    // comparison.
    EXPECT_EQ(QDir(store).entryList(QDir::Files | QDir::Hidden), QStringList{kept.id + QStringLiteral(".pdf.aead")});
    EXPECT_EQ(testing::run(vault->readPdf(kept.id)).view(), QByteArrayView("%PDF-1.7\n% vault\n"));
}

TEST_F(VaultDocumentsTest, ALockDuringAReadWipesThePlaintext)
{
    const VaultDocument document = import(QStringLiteral("secret"));
    std::vector<std::vector<std::uint8_t>> wiped;
    // The bytes are copied as they are at the wipe, so their values can be checked after the
    // buffer is gone.
    vault->setWipeObserver([&wiped](std::span<const std::uint8_t> bytes) { wiped.emplace_back(bytes.begin(), bytes.end()); });
    // The read waits on its worker until the lock has happened: a fast worker could otherwise
    // finish the whole read before lock() is reached.
    QSemaphore locked;
    vault->setFileStepHook([&locked](detail::VaultFileStep step) {
        if (step == detail::VaultFileStep::readDocument) {
            locked.acquire();
        }
    });
    auto reading = vault->readPdf(document.id);
    // lock() has to return while the worker still waits in the hook; the semaphore is released
    // only afterwards, so a lock that waited for the read would hang here.
    vault->lock();
    locked.release();
    EXPECT_EQ(errorTextOf(std::move(reading)), QStringLiteral("La Bóveda se bloqueó durante la lectura."));
    // The order matters for the index below: the key is wiped by the lock, the plaintext once the
    // released read finds the vault locked. The latter must be 17 zero bytes.
    ASSERT_EQ(wiped.size(), 2U) << "the master key and the plaintext";
    EXPECT_EQ(wiped[1], std::vector<std::uint8_t>(std::strlen("%PDF-1.7\n% vault\n"), 0));
}

TEST_F(VaultDocumentsTest, WhileARestoreIsNeededChangesFailButListingAndReadingWork)
{
    const VaultFolder folder = testing::run(vault->createFolder(QStringLiteral("F")));
    const VaultDocument document = import(QStringLiteral("d"), folder.id);
    (void)testing::run(vault->createFolder(QStringLiteral("G")));
    vault->lock();
    // Only ".bak", the manifest before the last change, survives: the vault opens from it.
    QFile::remove(world.root() + QStringLiteral("/manifest.v1.aead"));
    ASSERT_EQ(testing::run(vault->unlock(testing::securePin(QStringLiteral("1234")))).status, VaultUnlockStatus::success);
    ASSERT_TRUE(vault->needsRestore());
    // Creating "G" was the last change, so the backup knows "F" and the document but not "G".
    EXPECT_EQ(vault->folders(), QList<VaultFolder>{folder});
    EXPECT_EQ(vault->documents(), QList<VaultDocument>{document});
    EXPECT_EQ(testing::run(vault->readPdf(document.id)).view(), QByteArrayView("%PDF-1.7\n% vault\n"));

    // The expected text is taken from the exception itself, so the test checks which error is
    // raised and not its wording.
    const QString restore = VaultRestoreRequiredException().message();
    EXPECT_EQ(errorTextOf(vault->createFolder(QStringLiteral("H"))), restore);
    EXPECT_EQ(errorTextOf(vault->importPdfBytes(pdf(), std::nullopt, QStringLiteral("x"))), restore);
    EXPECT_EQ(errorTextOf(vault->replacePdfBytes(document.id, pdf())), restore);
    EXPECT_EQ(errorTextOf(vault->renameDocument(document.id, QStringLiteral("other"))), restore);
    EXPECT_EQ(errorTextOf(vault->deleteFolder(folder.id)), restore);
    // The refused calls must not have touched the lists in memory either.
    EXPECT_EQ(vault->documents(), QList<VaultDocument>{document});
}

} // namespace
} // namespace app
