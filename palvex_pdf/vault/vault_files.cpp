/*
 * Keeps a vault's sealed manifest and document files on disk: writes them, loads them back with
 * recovery, and clears what broken-off writes left. The public methods work out the paths and pass
 * a blocking function to `step` with a VaultFileStep label; the blocking functions hold their own
 * copies or shared pointers of what they use while the caller waits. Loading tries several copies
 * of the manifest in a fixed order and puts the first usable fallback back as the main file.
 * Clearing leftovers deletes by comparison with the live ids it is given, so these must come from
 * the current manifest.
 */
#include "palvex_pdf/vault/vault_files.h"

#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/vault/vault_exceptions.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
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

// A file that is already gone counts as removed, so the same removal can be repeated; other
// failures throw.
void removeIfPresent(const QString& path)
{
    if (::unlink(native(path).constData()) != 0 && errno != ENOENT) {
        throwErrno(QStringLiteral("remove"), path);
    }
}

// One place a manifest may be found. With neither flag set it is a copy that can only bring the
// vault back in need of a restore.
struct Candidate {
    QString path;
    bool isMain = false;
    bool isNext = false;
};

// One candidate: opened, parsed and with a file for every live document; VaultCorruptException
// or VaultConflictException otherwise.
VaultManifest readCandidate(const QByteArray& sealed, const QString& vaultId, const SecureBytes& key, const VaultFiles& files, const QString& store)
{
    // The vault id goes into the authenticated data, so a manifest sealed for another id is
    // refused. parseManifest wipes the plaintext itself, even when it throws.
    SecureBytes plaintext = VaultKeyScheme::open(sealed, key, VaultKeyScheme::manifestAad(vaultId));
    VaultManifest manifest = parseManifest(plaintext, vaultId);
    // Only the presence of each sealed file is checked, not its contents. Tombstones are skipped,
    // since their files are expected to be gone.
    for (const VaultDocumentRecord& document : manifest.documents) {
        if (!document.deleted && !pathExists(files.documentFileInStore(store, document.id))) {
            throw VaultCorruptException();
        }
    }
    return manifest;
}

// An empty `manifest` means that no copy existed anywhere; copies that exist but cannot be used
// make loadBlocking throw instead.
struct LoadOutcome {
    std::optional<VaultManifest> manifest;
};

// True when each record of `older` is in `newer` at the same revision or at one that descends from
// it. If `older` has a folder at r2, `newer` passes with r2, or with r3 whose ancestors hold r2,
// but fails with r1 or without the folder. Extra records in `newer` do not matter.
template <typename Record> bool holdsEveryRecordOf(const RecordMap<Record>& newer, const RecordMap<Record>& older)
{
    return std::all_of(older.begin(), older.end(), [&newer](const Record& record) {
        const Record* kept = newer.find(record.id);
        return kept != nullptr && (kept->revision == record.revision || kept->ancestors.contains(record.revision));
    });
}

// A ".next" that an intact ".bak" is newer than was abandoned before ".bak" was written: it must
// not bring back a change that never completed.
bool nextIsCurrent(const VaultManifest& next, const VaultFiles& files, const QString& vaultId, const SecureBytes& key)
{
    const QString backup = files.backupManifest();
    // Without a backup there is nothing to contradict the ".next" file.
    if (!pathExists(backup)) {
        return true;
    }
    VaultManifest previous;
    try {
        SecureBytes plaintext = VaultKeyScheme::open(readWhole(backup), key, VaultKeyScheme::manifestAad(vaultId));
        previous = parseManifest(plaintext, vaultId);
    } catch (const VaultCorruptException&) {
        // A backup that cannot be opened or parsed proves nothing about age, so the ".next" file
        // stands. Read failures are not caught here and end the load.
        return true;
    } catch (const VaultConflictException&) {
        return true;
    }
    // Both maps must pass: one document whose backup revision is unknown to ".next" is enough to
    // reject the whole file.
    return holdsEveryRecordOf(next.folders, previous.folders) && holdsEveryRecordOf(next.documents, previous.documents);
}

LoadOutcome loadBlocking(VaultFiles files, QString vaultId, std::shared_ptr<SecureBytes> key, QString store)
{
    // The order is the preference, as the first usable copy wins. The main file must stay first,
    // so that its damaged bytes are already in hand when a fallback is about to replace it.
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
        // This read is outside the try: an I/O error ends the load rather than passing for damage,
        // which would let an older copy overwrite a main file that may be intact.
        const QByteArray sealed = readWhole(candidate.path);
        std::optional<VaultManifest> manifest;
        try {
            manifest = readCandidate(sealed, vaultId, *key, files, store);
        } catch (const VaultCorruptException&) {
        } catch (const VaultConflictException&) {
        }
        // A stale ".next" is treated like a damaged copy, so the search goes on to the backup.
        if (manifest && candidate.isNext && !nextIsCurrent(*manifest, files, vaultId, *key)) {
            manifest.reset();
        }
        if (!manifest) {
            anyFailed = true;
            // These bytes are also kept when the main file opened but a live document's file was
            // missing.
            if (candidate.isMain) {
                damagedMain = sealed;
            }
            continue;
        }
        if (!candidate.isMain) {
            // The damaged main file is saved under a new name before putBack replaces it. If that
            // save throws, the main file is still untouched.
            if (damagedMain) {
                const QString corrupt = files.manifestFile() + QStringLiteral(".corrupt-") + QString::number(DateTime::nowUtc().microsecondsSinceEpoch());
                DurableFile::publishNew(corrupt, *damagedMain);
            }
            // The sealed bytes are written back exactly as read, so nothing is sealed again and no
            // new nonce is needed.
            DurableFile::putBack(files.manifestFile(), sealed);
            if (candidate.isNext && store != QLatin1String("documents")) {
                // Only now that the main file durably holds the same bytes.
                removeIfPresent(candidate.path);
                DurableFile::syncFolder(files.root());
            }
        }
        // The main file never asks for a restore, and the backup and source copies always do. A
        // ".next" asks for one only when the store is "documents"; with any other store name it
        // counts as a complete manifest.
        manifest->needsRestore = candidate.isMain ? false : candidate.isNext ? store == QLatin1String("documents") : true;
        return LoadOutcome{std::move(manifest)};
    }
    // Copies were found but none was usable. This must differ from the empty outcome below, or a
    // damaged vault would look like one that has no manifest yet.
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
            // A missing root, or a folder that vanished after it was listed, holds no files. Other
            // errors throw, so an unreadable folder is not taken for an empty one.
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
                // One entry that is not a folder settles the answer, so the walk stops here; a
                // tree of empty folders gives false.
                return true;
            }
        }
    }
    return false;
}

void writeDocumentBlocking(QString folder, QString target, QByteArray sealed)
{
    posix::makeFolders(folder);
    DurableFile::publishNew(target, sealed, DurableFile::Existing::replace);
}

// Seals into a staged file beside the target and publishes it only once sealing has finished, so a
// failed seal leaves the old document in place. The key object is shared with the caller and is
// empty afterwards: each call needs its own copy. The plaintext stays with its owners.
void sealDocumentBlocking(QString folder, QString target, std::shared_ptr<const SecureBytes> plaintext, std::shared_ptr<SecureBytes> key, QString aad,
                          std::shared_ptr<const SecureBytes> nonce)
{
    posix::makeFolders(folder);
    DurableFile::Staged staged = DurableFile::Staged::beside(target);
    VaultKeyScheme::sealToFile(staged, plaintext->view(), *key, aad.toUtf8(), nonce->span());
    key->wipe();
    staged.publish(target, DurableFile::Existing::replace);
}

// Wipes the shared key once the plaintext is out, so the caller cannot use the same key object for
// a second document.
std::shared_ptr<SecureBytes> openDocumentBlocking(QString path, std::shared_ptr<SecureBytes> key, QString aad)
{
    const UniqueFd fd = posix::openRegularForReading(path);
    auto plaintext = std::make_shared<SecureBytes>(VaultKeyScheme::openFile(fd.get(), path, *key, aad.toUtf8()));
    key->wipe();
    return plaintext;
}

// Accepts 32 lower-case hex digits followed by the suffix, 41 characters in all. `id` is also set
// when the length and suffix fit but the digits do not, so use it only after true.
bool isDocumentFileName(const QString& name, QString* id)
{
    static const QString suffix = QStringLiteral(".pdf.aead");
    if (!name.endsWith(suffix) || name.size() != 32 + suffix.size()) {
        return false;
    }
    *id = name.left(32);
    return std::all_of(id->begin(), id->end(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// A file that cannot be deleted is logged and left, so that it does not stop the rest of the
// clearing or fail the caller.
void removeLeftover(const QString& path)
{
    try {
        posix::removeFile(path);
    } catch (const FileSystemException& e) {
        qCWarning(lcVaultFiles) << "a leftover file stays:" << e.what();
    }
}

void removeLeftoversBlocking(QString root, QString folder, QSet<QString> liveIds)
{
    // Partial files go whatever `liveIds` says, while a finished document goes only when its id is
    // not in the set. An empty set therefore removes every finished document in the folder. Other
    // names, and entries that are not regular files, stay.
    for (const posix::FolderEntry& entry : posix::listFolder(folder)) {
        QString id;
        if (entry.type != posix::FileType::regular) {
            continue;
        }
        if (entry.name.contains(QStringLiteral(".pdf.aead.partial-")) || (isDocumentFileName(entry.name, &id) && !liveIds.contains(id))) {
            removeLeftover(folder + QLatin1Char('/') + entry.name);
        }
    }
    // Both parts of the name must match, so the manifest itself and the ".corrupt-" copies stay.
    for (const posix::FolderEntry& entry : posix::listFolder(root)) {
        if (entry.type == posix::FileType::regular && entry.name.startsWith(QStringLiteral("manifest.v1.aead.")) && entry.name.contains(QStringLiteral(".partial-"))) {
            removeLeftover(root + QLatin1Char('/') + entry.name);
        }
    }
}

VaultFileStep stepOf(DurableFile::Step step)
{
    switch (step) {
    case DurableFile::Step::writeNext:
        return VaultFileStep::writeNext;
    case DurableFile::Step::keepBackup:
        return VaultFileStep::keepBackup;
    case DurableFile::Step::renameIntoPlace:
        return VaultFileStep::commitRename;
    case DurableFile::Step::syncFolder:
        break;
    }
    return VaultFileStep::syncFolder;
}

// Gives `step` a plain function to call, with the work of a DurableFile step as its argument.
void runWork(const std::function<void()>& work) { work(); }

} // namespace

// Looks at the entry itself without following links, so a link counts as present even when its
// target is gone. Any failure of lstat gives false.
bool pathExists(const QString& path)
{
    struct stat status {};
    return ::lstat(native(path).constData(), &status) == 0;
}

// `beforeCommit` runs once before the root folder is made, so a caller that is no longer entitled
// to write touches nothing, and is then handed to the replacement as its own hook.
QCoro::Task<> VaultFiles::writeManifest(QByteArray sealed, Check beforeCommit, Check onCommitted)
{
    if (beforeCommit) {
        beforeCommit();
    }
    co_await step(VaultFileStep::createRoot, posix::makeFolders, root_);

    bool committed = false;
    DurableFile::Hooks hooks;
    hooks.beforeCommit = std::move(beforeCommit);
    // The flag is set after the caller's callback: if that throws, the write does not count as
    // committed here and the catch below would rethrow the error.
    hooks.onCommitted = [&committed, &onCommitted] {
        if (onCommitted) {
            onCommitted();
        }
        committed = true;
    };
    hooks.runStep = [this](DurableFile::Step which, std::function<void()> work) { return step(stepOf(which), runWork, std::move(work)); };
    try {
        QCoro::Task<> replacing = DurableFile::replaceAsync(manifestFile(), std::move(sealed), std::move(hooks));
        co_await std::move(replacing);
    } catch (const std::exception& failure) {
        // Before the commit a failure means the manifest was not replaced, so the caller must hear
        // of it. After it the new manifest is in place, and throwing would report a finished
        // change as failed.
        if (!committed) {
            throw;
        }
        qCWarning(lcVaultFiles) << "could not flush the vault folder:" << failure.what();
    }
}

QCoro::Task<std::optional<VaultManifest>> VaultFiles::loadManifest(QString vaultId, const SecureBytes& key, QString store)
{
    // The worker gets its own copy of the key: a lock on the UI thread wipes the vault's copy.
    auto keyCopy = std::make_shared<SecureBytes>(key.clone());
    // The worker also gets a copy of this object, so it reads the paths from its own. The result
    // is empty when no copy of the manifest exists.
    LoadOutcome outcome = co_await step(VaultFileStep::load, loadBlocking, *this, std::move(vaultId), keyCopy, std::move(store));
    co_return std::move(outcome.manifest);
}

QCoro::Task<bool> VaultFiles::hasLocalFiles() { return step(VaultFileStep::scanFiles, hasFilesBlocking, root_); }

QCoro::Task<> VaultFiles::createStore(QString store) { return step(VaultFileStep::createRoot, posix::makeFolders, documentsDirectoryFor(store)); }

bool VaultFiles::manifestExists() const { return pathExists(manifestFile()); }

QCoro::Task<> VaultFiles::removeManifest() { return step(VaultFileStep::removeManifest, posix::removeFile, manifestFile()); }

// Gives the main file's bytes still sealed, with none of the fallbacks loadManifest tries.
QCoro::Task<QByteArray> VaultFiles::readManifest() { return step(VaultFileStep::readManifest, readWhole, manifestFile()); }

QCoro::Task<> VaultFiles::writeDocument(QString store, QString documentId, QByteArray sealed)
{
    return step(VaultFileStep::writeDocument, writeDocumentBlocking, documentsDirectoryFor(store), documentFileInStore(store, documentId), std::move(sealed));
}

QCoro::Task<QByteArray> VaultFiles::readDocument(QString store, QString documentId)
{
    return step(VaultFileStep::readDocument, readWhole, documentFileInStore(store, documentId));
}

QCoro::Task<> VaultFiles::sealDocument(QString store, QString documentId, std::shared_ptr<const SecureBytes> plaintext, std::shared_ptr<SecureBytes> key,
                                       QString aad, std::shared_ptr<const SecureBytes> nonce)
{
    return step(VaultFileStep::writeDocument, sealDocumentBlocking, documentsDirectoryFor(store), documentFileInStore(store, documentId), std::move(plaintext),
                std::move(key), std::move(aad), std::move(nonce));
}

QCoro::Task<std::shared_ptr<SecureBytes>> VaultFiles::openDocument(QString store, QString documentId, std::shared_ptr<SecureBytes> key, QString aad)
{
    return step(VaultFileStep::readDocument, openDocumentBlocking, documentFileInStore(store, documentId), std::move(key), std::move(aad));
}

// Succeeds when the file is already gone, so a removal that was cut short can be run again.
QCoro::Task<> VaultFiles::removeDocument(QString store, QString documentId)
{
    return step(VaultFileStep::removeDocument, removeIfPresent, documentFileInStore(store, documentId));
}

bool VaultFiles::documentExists(const QString& store, const QString& documentId) const { return pathExists(documentFileInStore(store, documentId)); }

// `liveIds` must name every live document of this same store, since sealed files outside the set
// are deleted.
QCoro::Task<> VaultFiles::removeLeftovers(QString store, QSet<QString> liveIds)
{
    return step(VaultFileStep::removeLeftovers, removeLeftoversBlocking, root_, documentsDirectoryFor(store), std::move(liveIds));
}

} // namespace app::detail
