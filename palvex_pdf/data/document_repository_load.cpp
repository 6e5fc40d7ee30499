// Loading the library: choosing the best surviving index, repairing the store and adopting PDFs
// that no index lists.
#include "palvex_pdf/data/document_repository.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/unique_fd.h"
#include "palvex_pdf/data/library_in_use_exception.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/data/library_index.h"
#include "palvex_pdf/data/library_messages.h"
#include "palvex_pdf/data/library_name_rules.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace app {
namespace {

constexpr QLatin1String kPdfSuffix(".pdf");
constexpr QLatin1String kDeletePrefix(".delete-");
constexpr QLatin1String kImportPrefix(".import-");
// Far above any real index; a bigger file is not read into memory.
constexpr qsizetype kMaxIndexBytes = 256LL * 1024 * 1024;

// The id in "<prefix><64 hex>.pdf", or nothing when the name has another form.
std::optional<QString> idInName(const QString& fileName, QLatin1String prefix)
{
    if (!fileName.startsWith(prefix) || !fileName.endsWith(kPdfSuffix)) {
        return std::nullopt;
    }
    QString id = fileName.mid(prefix.size(), fileName.size() - prefix.size() - kPdfSuffix.size());
    if (!library_names::isDocumentId(id)) {
        return std::nullopt;
    }
    return id;
}

// ".import-<microseconds>-<64 hex>.pdf": a staging file that a crash left behind.
bool isStagingName(const QString& fileName)
{
    if (!fileName.startsWith(kImportPrefix) || !fileName.endsWith(kPdfSuffix)) {
        return false;
    }
    const QString middle = fileName.mid(kImportPrefix.size(), fileName.size() - kImportPrefix.size() - kPdfSuffix.size());
    const qsizetype dash = middle.indexOf(QLatin1Char('-'));
    if (dash <= 0) {
        return false;
    }
    const QStringView micros = QStringView(middle).left(dash);
    return std::all_of(micros.begin(), micros.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }) &&
           library_names::isDocumentId(QStringView(middle).mid(dash + 1));
}

// Valid UTF-8 up to a last character whose first byte announces more bytes than follow it (and
// only continuation bytes follow it).
bool endsInsideACharacter(QByteArrayView text)
{
    for (qsizetype cut = 1; cut <= 3 && cut <= text.size(); ++cut) {
        const auto byte = static_cast<unsigned char>(text[text.size() - cut]);
        if (byte >= 0x80 && byte <= 0xBF) {
            continue;
        }
        if (byte < 0xC2 || byte > 0xF4) {
            return false;
        }
        const qsizetype length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        return length > cut && text.first(text.size() - cut).isValidUtf8();
    }
    return false;
}

struct IndexCandidates {
    std::optional<QString> chosen;
    std::optional<LibraryIndex> index;
    QStringList corrupt;
};

// The first candidate that reads is taken; damaged ones are noted. A version this build does not
// know, and any read error, stop the load with every file untouched.
IndexCandidates readBestIndex(const QStringList& candidates)
{
    IndexCandidates result;
    for (const QString& candidate : candidates) {
        if (!posix::exists(candidate)) {
            continue;
        }
        const QByteArray text = posix::readWhole(candidate, kMaxIndexBytes);
        // Checked, not decoded: the reader works on the bytes. A text cut inside its last
        // character is a damaged index like any other cut text; bytes that are no UTF-8 at all
        // stop the load.
        if (!text.isValidUtf8()) {
            if (!endsInsideACharacter(text)) {
                throw FileSystemException(QStringLiteral("Failed to decode data using encoding 'utf-8'"), candidate);
            }
            result.corrupt.append(candidate);
            continue;
        }
        try {
            result.index = LibraryIndex::read(text);
            result.chosen = candidate;
            return result;
        } catch (const FormatException&) {
            result.corrupt.append(candidate);
        } catch (const TypeError&) {
            result.corrupt.append(candidate);
        }
    }
    return result;
}

struct Orphan {
    QString id;
    DateTime modified;
};

struct StoreScan {
    // Listed ids whose "<id>.pdf" is missing.
    QSet<QString> missing;
    std::vector<Orphan> orphans;
};

DateTime modificationTime(const QString& path)
{
    return DateTime::fromMicrosecondsSinceEpoch(posix::status(path).modifiedNs / 1000, false);
}

// Finishes what crashes left in "documents": removals that never committed are undone, committed
// ones completed, stray staging files deleted (no import runs while the library loads); then
// notes which listed files are missing and which stored files no record lists.
StoreScan scanStore(const QString& folder, const QSet<QString>& listed)
{
    const auto path = [&folder](const QString& name) { return folder + QLatin1Char('/') + name; };
    auto entries = posix::listFolder(folder);
    bool touched = false;
    for (const posix::FolderEntry& entry : entries) {
        if (entry.type != posix::FileType::regular) {
            continue;
        }
        if (const std::optional<QString> id = idInName(entry.name, kDeletePrefix)) {
            const QString finalPath = path(*id + kPdfSuffix);
            if (listed.contains(*id) && !posix::exists(finalPath)) {
                posix::renameSynced(path(entry.name), finalPath);
            } else {
                posix::removeFile(path(entry.name));
            }
            touched = true;
        } else if (isStagingName(entry.name)) {
            posix::removeFile(path(entry.name));
            touched = true;
        }
    }
    // A store that needed no finishing is as the first listing saw it: a large one is not listed twice.
    if (touched) {
        entries = posix::listFolder(folder);
    }
    StoreScan scan;
    QSet<QString> stored;
    stored.reserve(entries.size());
    for (const posix::FolderEntry& entry : entries) {
        const std::optional<QString> id = idInName(entry.name, QLatin1String(""));
        if (!id) {
            continue;
        }
        stored.insert(*id);
        if (entry.type == posix::FileType::regular && !listed.contains(*id)) {
            scan.orphans.push_back({*id, modificationTime(path(entry.name))});
        }
    }
    for (const QString& id : listed) {
        if (!stored.contains(id)) {
            scan.missing.insert(id);
        }
    }
    std::sort(scan.orphans.begin(), scan.orphans.end(), [](const Orphan& a, const Orphan& b) { return a.id < b.id; });
    return scan;
}

// The library belongs to one process at a time: an exclusive lock on "library.lock" in the root,
// held for the life of the repository. The kernel drops it with the process, so a crash never
// leaves the library locked. Answers the descriptor that holds the lock.
int lockLibraryRoot(const QString& root)
{
    const QString path = root + QStringLiteral("/library.lock");
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        throwErrno(QStringLiteral("open"), path);
    }
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            throw LibraryInUseException();
        }
        if (errno != EINTR) {
            throwErrno(QStringLiteral("lock"), path);
        }
    }
    return fd.release();
}

// A damaged candidate stays on disk under a name no later load reads.
void setAsideCorrupt(const QString& candidate, const QString& suffix)
{
    if (posix::exists(candidate)) {
        posix::renameSynced(candidate, candidate + suffix);
    }
}

} // namespace

QCoro::Task<> DocumentRepository::takeLibraryLock()
{
    if (rootLock_.valid()) {
        co_return;
    }
    const QString root = rootDirectory();
    co_await work_.run(LibraryFileStep::loadScan, posix::makeFolders, root);
    rootLock_ = UniqueFd(co_await work_.run(LibraryFileStep::loadScan, lockLibraryRoot, root));
}

QCoro::Task<> DocumentRepository::load()
{
    const QString documentsFolder = indexFile_.documentDirectory();
    co_await takeLibraryLock();
    co_await work_.run(LibraryFileStep::loadScan, posix::makeFolders, documentsFolder);
    const QString marker = ownerMarkerPath();
    const bool markerFound = co_await work_.run(LibraryFileStep::loadScan, posix::exists, marker);
    ownerMarked_ = ownerMarked_ || markerFound;
    recoveryNotice_.reset();

    const QStringList candidates = {indexFile_.indexPath(), indexFile_.nextPath(), indexFile_.backupPath()};
    const IndexCandidates read = co_await work_.run(LibraryFileStep::loadScan, readBestIndex, candidates);
    LibraryLists lists;
    if (read.index) {
        lists = {read.index->documents, read.index->folders};
    }
    written_ = lists;
    lists_ = lists;

    QSet<QString> listed;
    // Read through a const view: the list is shared with the published lists, and a writable
    // walk would copy every record.
    listed.reserve(lists.documents.size());
    for (const LibraryDocument& document : std::as_const(lists.documents)) {
        listed.insert(document.id());
    }
    const StoreScan scan = co_await work_.run(LibraryFileStep::loadScan, scanStore, documentsFolder, listed);

    bool repair = (read.chosen && *read.chosen != indexFile_.indexPath()) || !read.corrupt.isEmpty();
    bool mustSave = repair || (read.index && read.index->version <= 2);
    if (!scan.missing.isEmpty()) {
        lists.documents.removeIf([&scan](const LibraryDocument& d) { return scan.missing.contains(d.id()); });
        repair = mustSave = true;
    }
    for (const Orphan& orphan : scan.orphans) {
        const QString orphanPath = pathOfDocumentId(orphan.id);
        const QString hash = co_await work_.run(LibraryFileStep::loadHashOrphan, sha256HexOfFile, orphanPath);
        lists.documents.append(LibraryDocument(orphan.id, hash, QStringLiteral("Documento recuperado ") + orphan.id.left(8) + kPdfSuffix, orphan.modified,
                                               orphan.modified, false, std::nullopt, false));
        repair = mustSave = true;
    }

    if (mustSave) {
        const QString suffix = QStringLiteral(".corrupt-") + QString::number(DateTime::nowUtc().microsecondsSinceEpoch());
        for (const QString& candidate : read.corrupt) {
            co_await work_.run(LibraryFileStep::loadScan, setAsideCorrupt, candidate, suffix);
        }
        const LibraryEdit repaired = [lists](LibraryLists& current) { current = lists; };
        co_await save(repaired);
        if (repair) {
            const bool fromMainIndex = read.corrupt.isEmpty() && read.chosen == indexFile_.indexPath();
            recoveryNotice_ = fromMainIndex ? library_messages::documentsRecovered() : library_messages::libraryRecovered();
        }
    }
    emit changed();
}

} // namespace app
