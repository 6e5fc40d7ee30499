// Guards the copy of an earlier build's library: only a usable index and the store's own files
// are copied, the index last, the originals are never touched, and every unreadable or
// inconsistent earlier library fails instead of starting an empty one over it.
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_migration.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace app {
namespace {

const QString idA = QString(64, QLatin1Char('a'));
const QString idB = QString(64, QLatin1Char('b'));

QByteArray index(int version, const QStringList& ids)
{
    QStringList records;
    for (const QString& id : ids) {
        records.append(QStringLiteral(R"({"id":"%1","name":"%1.pdf","importedAt":"2024-01-02T03:04:05.000Z","lastOpenedAt":"2024-01-02T03:04:05.000Z"})")
                           .arg(id));
    }
    return QStringLiteral(R"({"version":%1,"documents":[%2]})").arg(version).arg(records.join(QLatin1Char(','))).toUtf8();
}

struct MigrationTest : ::testing::Test {
    testing::TempFolder home;
    testing::TempFolder target;
    QString legacy = legacyLibraryRootPath(home.path());

    void writeLegacy(const QString& name, const QByteArray& bytes)
    {
        const QString path = QDir(legacy).filePath(name);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        testing::writeFile(path, bytes);
    }
    bool migrate() { return testing::run(migrateLegacyLibrary(target.path(), home.path())); }
    QStringList targetDocuments() const
    {
        return QDir(target.file(QStringLiteral("documents"))).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    template <typename Error> QString failure()
    {
        try {
            migrate();
        } catch (const Error& error) {
            return error.message();
        }
        return QStringLiteral("<no failure>");
    }
};

TEST_F(MigrationTest, CopiesTheFirstUsableIndexAndOnlyTheStoreFiles)
{
    writeLegacy(QStringLiteral("library.json"), "{damaged");
    writeLegacy(QStringLiteral("library.json.bak"), index(1, {idA, idB}));
    writeLegacy(QStringLiteral("documents/") + idA + QStringLiteral(".pdf"), "%PDF-a");
    writeLegacy(QStringLiteral("documents/.delete-") + idB + QStringLiteral(".pdf"), "%PDF-bb");
    writeLegacy(QStringLiteral("documents/.import-") + idA + QStringLiteral(".pdf"), "staging");
    writeLegacy(QStringLiteral("documents/notes.txt"), "other");
    writeLegacy(QStringLiteral("documents/") + idA.toUpper() + QStringLiteral(".pdf"), "upper");

    EXPECT_TRUE(migrate());
    EXPECT_EQ(testing::readFile(target.file(QStringLiteral("library.json"))), index(1, {idA, idB}));
    EXPECT_EQ(targetDocuments(), (QStringList{".delete-" + idB + ".pdf", idA + ".pdf"}));
    EXPECT_EQ(testing::readFile(QDir(legacy).filePath(QStringLiteral("library.json"))), "{damaged");
    EXPECT_EQ(QDir(QDir(legacy).filePath(QStringLiteral("documents"))).entryList(QDir::Files | QDir::Hidden).size(), 5);

    // Already indexed: nothing is read or copied again, even after the earlier library broke.
    writeLegacy(QStringLiteral("library.json.bak"), index(7, {}));
    EXPECT_FALSE(migrate());
}

TEST_F(MigrationTest, NothingToMigrateAnswersFalseAndTouchesNothing)
{
    EXPECT_FALSE(testing::run(migrateLegacyLibrary(target.path(), QString())));
    EXPECT_FALSE(migrate()); // no earlier container at all
    ASSERT_TRUE(QDir().mkpath(legacy));
    EXPECT_FALSE(migrate()); // an empty earlier library
    writeLegacy(QStringLiteral("documents/.keep-dir-empty"), "");
    QFile::remove(QDir(legacy).filePath(QStringLiteral("documents/.keep-dir-empty")));
    EXPECT_FALSE(migrate()); // an empty earlier documents folder
    // The application running inside the earlier location itself.
    writeLegacy(QStringLiteral("library.json"), index(1, {}));
    EXPECT_FALSE(testing::run(migrateLegacyLibrary(legacy, home.path())));
    EXPECT_TRUE(QDir(target.path()).isEmpty());
}

TEST_F(MigrationTest, UnusableEarlierLibrariesFailWithTheirMessages)
{
    // An index naming a document whose file and pending removal are both missing is not usable.
    writeLegacy(QStringLiteral("library.json"), index(1, {idA}));
    writeLegacy(QStringLiteral("documents/") + idB + QStringLiteral(".pdf"), "%PDF-b");
    EXPECT_EQ(failure<FormatException>(),
              QStringLiteral("La biblioteca anterior contiene archivos, pero no tiene un índice recuperable. Los originales siguen intactos."));

    writeLegacy(QStringLiteral("library.json.next"), index(2, {}));
    EXPECT_EQ(failure<UnsupportedError>(), QStringLiteral("La biblioteca anterior pertenece a una versión más reciente."));
    EXPECT_FALSE(QFileInfo::exists(target.file(QStringLiteral("library.json"))));
}

TEST_F(MigrationTest, UnreachableEarlierFoldersFail)
{
    // The container is there but its library folder is not: something refuses access to it.
    ASSERT_TRUE(QDir().mkpath(legacyContainerPath(home.path())));
    testing::writeFile(target.file(QStringLiteral("library.json")), index(3, {}));
    EXPECT_EQ(failure<FileSystemException>(), QStringLiteral("No se pudo leer la biblioteca anterior. Autoriza el acceso a sus archivos "
                                                             "y vuelve a abrir la aplicación; los originales siguen intactos."));
    QFile::remove(target.file(QStringLiteral("library.json")));

    // A "documents" entry that is not a folder, with no usable index.
    writeLegacy(QStringLiteral("documents"), "not a folder");
    EXPECT_EQ(failure<FileSystemException>(),
              QStringLiteral("No se pudo acceder a los documentos de la biblioteca anterior. Autoriza el acceso y vuelve a intentarlo."));
}

TEST_F(MigrationTest, AnEarlierPartialCopyOfAnotherSizeStopsTheMigration)
{
    writeLegacy(QStringLiteral("library.json"), index(1, {idA}));
    writeLegacy(QStringLiteral("documents/") + idA + QStringLiteral(".pdf"), "%PDF-original");
    ASSERT_TRUE(QDir().mkpath(target.file(QStringLiteral("documents"))));
    testing::writeFile(target.file(QStringLiteral("documents/") + idA + QStringLiteral(".pdf")), "%PDF-other");
    EXPECT_EQ(failure<FileSystemException>(), QStringLiteral("La copia previa no coincide con el original"));
    EXPECT_FALSE(QFileInfo::exists(target.file(QStringLiteral("library.json"))));

    // A copy of the same size from an interrupted run is kept, and the index follows.
    testing::writeFile(target.file(QStringLiteral("documents/") + idA + QStringLiteral(".pdf")), "%PDF-original");
    EXPECT_TRUE(migrate());
    EXPECT_EQ(targetDocuments(), QStringList{idA + ".pdf"});
}

} // namespace
} // namespace app
