// Guards the path from a refused or full disk to the user: the operating system's error number must survive every file step of the store, so the screens say "permission" or "no space" instead of a generic failure.
#include "library_fixtures.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_migration.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/localized_operation_error.h"
#include "support/without_privileges.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::testing {
namespace {

// Provokes real refusals and a really full disk, then compares the errno carried by the exception
// and the English text made from it. userFailure is the funnel for both tests: it runs one attempt
// and turns what was thrown into a number and a message. The permission test lays out its cases
// with full rights and runs the attempts under WithoutPrivileges. The disk test starts its own
// binary again inside new namespaces, where fullDiskScenarios mounts a small tmpfs and fills it.
const AppStrings english{QLocale(QLocale::English)};

void setMode(const QString& path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString(); }

// The errno and the message the user would read for the failure `action` throws.
std::pair<int, QString> userFailure(const std::function<void()>& action)
{
    // Three outcomes stay apart: the errno of a FileSystemException, -1 for another exception and
    // 0 when nothing was thrown. A failure that lost its type on the way therefore cannot pass as
    // EACCES or ENOSPC.
    try {
        action();
    } catch (const FileSystemException& error) {
        return {error.osErrno(), localizedOperationError(english, error)};
    } catch (const std::exception& error) {
        return {-1, localizedOperationError(english, error)};
    }
    return {0, QStringLiteral("no failure")};
}

// A legacy library of one document below a home folder.
QString putLegacyLibrary(const QString& home, const QByteArray& pdf)
{
    const QString legacy = legacyLibraryRootPath(home);
    const QString id = Sha256::hexOf(pdf);
    QDir().mkpath(legacy + QStringLiteral("/documents"));
    writeFile(legacy + QStringLiteral("/documents/") + id + QStringLiteral(".pdf"), pdf);
    writeFile(legacy + QStringLiteral("/library.json"),
              QStringLiteral(R"({"version":1,"documents":[{"id":"%1","name":"a.pdf","importedAt":"2024-01-02T03:04:05.000Z","lastOpenedAt":"2024-01-02T03:04:05.000Z"}]})")
                  .arg(id)
                  .toUtf8());
    return legacy + QStringLiteral("/documents/") + id + QStringLiteral(".pdf");
}

TEST(LibraryFileErrorsTest, PermissionDeniedReachesTheUserAsSuch)
{
    struct Case {
        const char* what;
        // Lays out the refusal under an open root; answers what to try.
        std::function<std::function<void()>(const LibraryRoot&)> arrange;
    };
    const Case cases[] = {
        {"load cannot create the store folder",
         [](const LibraryRoot& root) {
             // The fixture's constructor has already made the documents folder, so it is removed
             // to give the load something to create. Mode 0555 still lets the root be entered and
             // listed but refuses new entries.
             QDir(root.documents()).removeRecursively();
             setMode(root.path(), 0555);
             return std::function<void()>([&root] { (void)openRepository(root); });
         }},
        {"load cannot read the index",
         [](const LibraryRoot& root) {
             root.putIndex(QStringLiteral("library.json"), {});
             setMode(root.index(), 0);
             return std::function<void()>([&root] { (void)openRepository(root); });
         }},
        {"load cannot read an orphan to hash it",
         [](const LibraryRoot& root) {
             root.putPdf(docId(1));
             setMode(root.pdf(docId(1)), 0);
             return std::function<void()>([&root] { (void)openRepository(root); });
         }},
        {"import cannot read its source",
         [](const LibraryRoot& root) {
             const QString source = root.file(QStringLiteral("source.pdf"));
             writeFile(source, onePagePdf());
             setMode(source, 0);
             // Open to everyone, so that staging the copy is not what gets refused; the unreadable
             // source is.
             setMode(root.documents(), 0777);
             // The repository is opened here, with full rights, and the import alone runs later.
             // std::function needs a copyable callable, which a captured unique_ptr would not
             // allow, hence the shared_ptr around it.
             auto repository = std::make_shared<std::unique_ptr<DocumentRepository>>(openRepository(root));
             return std::function<void()>([repository, source] { (void)run((*repository)->importStream(readFileChunks(source), source)); });
         }},
        {"file import cannot read its source",
         [](const LibraryRoot& root) {
             const QString source = root.file(QStringLiteral("source.pdf"));
             writeFile(source, onePagePdf());
             setMode(source, 0);
             setMode(root.documents(), 0777);
             auto repository = std::make_shared<std::unique_ptr<DocumentRepository>>(openRepository(root));
             return std::function<void()>([repository, source] { (void)run((*repository)->importFile(source, source)); });
         }},
        {"migration cannot read an earlier document",
         [](const LibraryRoot& root) {
             const QString home = root.file(QStringLiteral("home"));
             setMode(putLegacyLibrary(home, onePagePdf("legacy")), 0);
             const QString target = root.file(QStringLiteral("new"));
             QDir().mkpath(target);
             setMode(target, 0777);
             return std::function<void()>([home, target] { (void)run(migrateLegacyLibrary(target, home)); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LibraryRoot root;
        setMode(root.path(), 0755);
        // The layout needs the right to write and chmod, so it comes before the guard. Some
        // attempts hold root by reference and must run within this iteration.
        const std::function<void()> attempt = c.arrange(root);
        std::pair<int, QString> failure;
        {
            // The inner block gives the rights back before the chmod below and before root is
            // destroyed.
            const WithoutPrivileges guard;
            failure = userFailure(attempt);
        }
        setMode(root.path(), 0755);
        EXPECT_EQ(failure.first, EACCES);
        EXPECT_EQ(failure.second, english.t(QStringLiteral("feedback.permissionDenied")));
    }
}

// The body runs in a second process of its own user and mount namespace, where a small file
// system can be mounted and filled without touching the machine's.
constexpr const char* kFullDiskChild = "VELMORA_FULL_DISK_CHILD";

bool namespacesAvailable()
{
    // An installed unshare is not enough, as the kernel may refuse user namespaces; running true
    // inside them shows that they can be created.
    return hasTool("unshare") && runTool(QStringLiteral("unshare"), {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                                                                     QStringLiteral("true")});
}

// A 256 KiB file system mounted for the life of the object.
class SmallDisk {
public:
    explicit SmallDisk(QString path) : path_(std::move(path))
    {
        QDir().mkpath(path_);
        // The result is kept instead of thrown, so a caller can ask mounted() and the destructor
        // knows whether there is anything to unmount.
        mounted_ = ::mount("tmpfs", QFile::encodeName(path_).constData(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallDisk()
    {
        if (mounted_) {
            ::umount(QFile::encodeName(path_).constData());
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    [[nodiscard]] bool mounted() const { return mounted_; }

private:
    QString path_;
    bool mounted_ = false;
};

void fullDiskScenarios()
{
    const LibraryRoot outside;
    const QString disk = outside.file(QStringLiteral("disk"));
    // Declared after outside, so it is destroyed first and the disk is unmounted before the folder
    // that holds its mount point goes.
    const SmallDisk small(disk);
    ASSERT_TRUE(small.mounted()) << std::strerror(errno);
    // 600 KiB of padding against a 256 KiB disk: one copy cannot fit, whatever else is stored
    // there. The padding follows the PDF, so the header stays at the start.
    const QByteArray large = onePagePdf("large") + QByteArray(600 * 1024, ' ');

    const auto expectFull = [](const std::pair<int, QString>& failure) {
        EXPECT_EQ(failure.first, ENOSPC);
        EXPECT_EQ(failure.second, english.t(QStringLiteral("feedback.storageFull")));
    };
    {
        SCOPED_TRACE("migration copies onto a full disk");
        // The legacy library lies outside the small disk, so writing it does not use up the tmpfs
        // and space runs out on the migration's target.
        const QString home = outside.file(QStringLiteral("home"));
        putLegacyLibrary(home, large);
        expectFull(userFailure([&] { (void)run(migrateLegacyLibrary(disk + QStringLiteral("/migrated"), home)); }));
    }
    {
        SCOPED_TRACE("import stages onto a full disk");
        DocumentRepository repository(disk + QStringLiteral("/library"), acceptAll);
        run(repository.load());
        expectFull(userFailure([&] { (void)run(repository.importStream(singleChunk(large), QStringLiteral("big.pdf"))); }));
        EXPECT_TRUE(repository.documents().isEmpty());
    }
}

TEST(LibraryFileErrorsTest, DiskFullReachesTheUserAsSuch)
{
    // The child runs this same test; without the marker it would start a child of its own, and so
    // on.
    if (qEnvironmentVariableIsSet(kFullDiskChild)) {
        fullDiskScenarios();
        return;
    }
    if (!namespacesAvailable()) {
        GTEST_SKIP() << "user and mount namespaces are not available here (unshare --user --mount)";
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kFullDiskChild), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Mapping to root inside the user namespace gives the child the right to mount, and the mount
    // namespace keeps the tmpfs out of the machine's view.
    child.start(QStringLiteral("unshare"), {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                                            QCoreApplication::applicationFilePath(),
                                            QStringLiteral("--gtest_filter=LibraryFileErrorsTest.DiskFullReachesTheUserAsSuch")});
    ASSERT_TRUE(child.waitForFinished(120'000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // Exit code 0 is also what a skipped test or a filter matching nothing gives, so the output
    // must show that one test passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace
} // namespace app::testing
