#include "palvex_pdf/vault/vault_files.h"

#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/data/library_index_file.h"
#include "palvex_pdf/vault/vault_exceptions.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

namespace app::detail {
namespace {

Q_LOGGING_CATEGORY(lcVaultFiles, "velmora.vault.files")

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// The whole file in one buffer of its size (a capture holds many large ones at once); a missing
// file or any read failure throws FileSystemException with its errno. No vault file comes near
// the cap.
QByteArray readWhole(const QString& path) { return posix::readWhole(path, qsizetype{1} << 30); }

void removeIfPresent(const QString& path)
{
    if (::unlink(native(path).constData()) != 0 && errno != ENOENT) {
        throwErrno(QStringLiteral("remove"), path);
    }
}

// Writes a file beside its target, flushes it and renames it into place (flushing the folder),
// so the target holds either its old bytes or all of the new ones.
void replaceAtomically(const QString& temporary, const QString& target, QByteArrayView bytes)
{
    try {
        DurableFile::writeSynced(temporary, bytes);
        renameSynced(temporary, target);
    } catch (...) {
        ::unlink(native(temporary).constData());
        throw;
    }
}

// The same for a new name that must not exist yet.
void publishCopy(const QString& temporary, const QString& target, QByteArrayView bytes)
{
    try {
        DurableFile::writeSynced(temporary, bytes);
        DurableFile::publishNoReplace(temporary, target);
    } catch (...) {
        ::unlink(native(temporary).constData());
        throw;
    }
}

struct Candidate {
    QString path;
    bool isMain = false;
    bool isNext = false;
};

// One candidate: opened, parsed and with a file for every live document; VaultCorruptException
// or VaultConflictException otherwise.
VaultManifest readCandidate(const QByteArray& sealed, const QString& vaultId, const SecureBytes& key, const VaultFiles& files, const QString& store)
{
    SecureBytes plaintext = VaultKeyScheme::open(sealed, key, VaultKeyScheme::manifestAad(vaultId));
    VaultManifest manifest = parseManifest(plaintext, vaultId);
    for (const VaultDocumentRecord& document : manifest.documents) {
        if (!document.deleted && !pathExists(files.documentFileInStore(store, document.id))) {
            throw VaultCorruptException();
        }
    }
    return manifest;
}

struct LoadOutcome {
    std::optional<VaultManifest> manifest;
};

LoadOutcome loadBlocking(VaultFiles files, QString vaultId, std::shared_ptr<SecureBytes> key, QString store)
{
    const Candidate candidates[] = {
        {files.manifestFile(), true, false},
        {files.nextManifest(), false, true},
        {files.backupManifest(), false, false},
        {files.sourceManifest(vaultId), false, false},
    };
    bool anyFailed = false;
    std::optional<QByteArray> damagedMain;
    for (const Candidate& candidate : candidates) {
        if (!pathExists(candidate.path)) {
            continue;
        }
        const QByteArray sealed = readWhole(candidate.path);
        std::optional<VaultManifest> manifest;
        try {
            manifest = readCandidate(sealed, vaultId, *key, files, store);
        } catch (const VaultCorruptException&) {
        } catch (const VaultConflictException&) {
        }
        if (!manifest) {
            anyFailed = true;
            if (candidate.isMain) {
                damagedMain = sealed;
            }
            continue;
        }
        if (!candidate.isMain) {
            if (damagedMain) {
                const QString corrupt = files.manifestFile() + QStringLiteral(".corrupt-") + QString::number(DateTime::nowUtc().microsecondsSinceEpoch());
                publishCopy(corrupt + QStringLiteral(".partial"), corrupt, *damagedMain);
            }
            replaceAtomically(files.manifestFile() + QStringLiteral(".restore"), files.manifestFile(), sealed);
            if (candidate.isNext && store != QLatin1String("documents")) {
                // Only now that the main file durably holds the same bytes.
                removeIfPresent(candidate.path);
                DurableFile::syncFolder(files.root());
            }
        }
        manifest->needsRestore = candidate.isMain ? false : candidate.isNext ? store == QLatin1String("documents") : true;
        return LoadOutcome{std::move(manifest)};
    }
    if (anyFailed) {
        throw VaultCorruptException();
    }
    return LoadOutcome{};
}

// Counts files and links below `root` without following links; folders are walked with an
// explicit stack, so depth costs no recursion.
bool hasFilesBlocking(QString root)
{
    std::vector<QByteArray> pending{native(root)};
    while (!pending.empty()) {
        const QByteArray folder = std::move(pending.back());
        pending.pop_back();
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.constData()), ::closedir);
        if (!dir) {
            if (errno == ENOENT || errno == ENOTDIR) {
                continue;
            }
            throwErrno(QStringLiteral("list"), QFile::decodeName(folder));
        }
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") {
                continue;
            }
            struct stat status {};
            if (::fstatat(::dirfd(dir.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            if (S_ISDIR(status.st_mode)) {
                pending.push_back(folder + '/' + entry->d_name);
            } else {
                return true;
            }
        }
    }
    return false;
}

void writeDocumentBlocking(QString folder, QString target, QByteArray sealed)
{
    makeFolder(folder);
    replaceAtomically(target + QStringLiteral(".partial"), target, sealed);
}

} // namespace

bool pathExists(const QString& path)
{
    struct stat status {};
    return ::lstat(native(path).constData(), &status) == 0;
}

QCoro::Task<> VaultFiles::writeManifest(QByteArray sealed, Check beforeCommit, Check onCommitted)
{
    const auto check = [&beforeCommit] {
        if (beforeCommit) {
            beforeCommit();
        }
    };
    const QString main = manifestFile();
    const QString next = nextManifest();
    const QString backup = backupManifest();
    check();
    co_await step(VaultFileStep::createRoot, makeFolder, root_);
    check();
    co_await step(VaultFileStep::writeNext, DurableFile::writeSynced, next, sealed);
    check();
    if (pathExists(backup)) {
        co_await step(VaultFileStep::removeBackup, removeFile, backup);
    }
    check();

    bool committed = false;
    std::exception_ptr failure;
    try {
        if (pathExists(main)) {
            check();
            co_await step(VaultFileStep::keepBackup, renameSynced, main, backup);
        }
        check();
        co_await step(VaultFileStep::commitRename, renameSynced, next, main);
        committed = true;
        if (onCommitted) {
            onCommitted();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!committed && !pathExists(main) && pathExists(backup)) {
            try {
                co_await step(VaultFileStep::restoreBackup, renameSynced, backup, main);
            } catch (const std::exception& restoreFailure) {
                qCWarning(lcVaultFiles) << "could not put the previous manifest back:" << restoreFailure.what();
            }
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<std::optional<VaultManifest>> VaultFiles::loadManifest(QString vaultId, const SecureBytes& key, QString store)
{
    // The worker gets its own copy of the key: a lock on the UI thread wipes the vault's copy.
    auto keyCopy = std::make_shared<SecureBytes>(key.clone());
    LoadOutcome outcome = co_await step(VaultFileStep::load, loadBlocking, *this, std::move(vaultId), keyCopy, std::move(store));
    co_return std::move(outcome.manifest);
}

QCoro::Task<bool> VaultFiles::hasLocalFiles() { return step(VaultFileStep::scanFiles, hasFilesBlocking, root_); }

QCoro::Task<> VaultFiles::createStore(QString store) { return step(VaultFileStep::createRoot, makeFolder, documentsDirectoryFor(store)); }

bool VaultFiles::manifestExists() const { return pathExists(manifestFile()); }

QCoro::Task<> VaultFiles::removeManifest() { return step(VaultFileStep::removeManifest, removeFile, manifestFile()); }

QCoro::Task<QByteArray> VaultFiles::readManifest() { return step(VaultFileStep::readManifest, readWhole, manifestFile()); }

QCoro::Task<> VaultFiles::writeDocument(QString store, QString documentId, QByteArray sealed)
{
    return step(VaultFileStep::writeDocument, writeDocumentBlocking, documentsDirectoryFor(store), documentFileInStore(store, documentId), std::move(sealed));
}

QCoro::Task<QByteArray> VaultFiles::readDocument(QString store, QString documentId)
{
    return step(VaultFileStep::readDocument, readWhole, documentFileInStore(store, documentId));
}

QCoro::Task<> VaultFiles::removeDocument(QString store, QString documentId)
{
    return step(VaultFileStep::removeDocument, removeIfPresent, documentFileInStore(store, documentId));
}

bool VaultFiles::documentExists(const QString& store, const QString& documentId) const { return pathExists(documentFileInStore(store, documentId)); }

} // namespace app::detail
