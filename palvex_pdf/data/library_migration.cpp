/*
 * Brings an earlier library into the current root on a background worker. migrateNow first rules
 * out the cases with nothing to do, then picks the first earlier index that passes validation,
 * copies the PDFs and finally writes the index under the main name, whichever candidate it came
 * from. Because the presence of an index in the target root means "already done", the order of
 * documents first and index last is what makes an interrupted run repeatable. Earlier data that
 * exists but cannot be read or used raises an error instead of answering false, so it is not
 * mistaken for an absent library.
 */
#include "palvex_pdf/data/library_migration.h"

#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/core/unique_fd.h"
#include "palvex_pdf/data/library_document.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace app {

namespace {

const QString bundleIdentifier = QStringLiteral("com.example.palvexPdf");
// The order is the order of preference when a source index is chosen. The same names, found in the
// target root, stop the migration.
const QStringList indexNames = {QStringLiteral("library.json"), QStringLiteral("library.json.next"), QStringLiteral("library.json.bak")};
// Far above any real index; a bigger file is not taken as one.
constexpr qint64 maxIndexBytes = 64LL * 1024 * 1024;

QString join(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

// A folder, links followed (the earlier container may be reached through one).
bool isDirectory(const QString& path)
{
    struct stat st {};
    // A failed stat also answers false, so a folder that access rules hide looks the same as a
    // missing one; legacyContainerIsPresent separates the two.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isHexId(QStringView text)
{
    if (text.size() != 64) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// "<64 hex>.pdf" or ".delete-<64 hex>.pdf": the store's documents and its pending removals.
bool isStoreFileName(const QString& name)
{
    if (!name.endsWith(QLatin1String(".pdf"))) {
        return false;
    }
    // Four characters drop ".pdf" and eight drop ".delete-", so what remains must be exactly the
    // 64 digits. Accepted names are therefore 68 or 76 characters long.
    QStringView stem = QStringView(name).chopped(4);
    if (stem.startsWith(QLatin1String(".delete-"))) {
        stem = stem.mid(8);
    }
    return isHexId(stem);
}

// An earlier container that exists, or that its parent lists although it cannot be reached:
// the second means access is denied to this process rather than "never installed".
bool legacyContainerIsPresent(const QString& container)
{
    if (isDirectory(container)) {
        return true;
    }
    const QString parent = QFileInfo(container).path();
    const QString name = QFileInfo(container).fileName();
    try {
        const std::vector<posix::FolderEntry> entries = posix::listFolder(parent);
        return std::any_of(entries.begin(), entries.end(), [&](const posix::FolderEntry& entry) { return entry.name == name; });
    } catch (const FileSystemException& error) {
        // Without the parent folder there can be no earlier container. Other failures go on to the
        // caller, since they do not show that nothing was installed.
        if (error.osErrno() == ENOENT) {
            return false;
        }
        throw;
    }
}

QByteArray readIndexText(const QString& path)
{
    // The size is tested first so that an oversized file gets the FormatException that lets
    // usableSourceIndex move on to the next candidate. The read is given the same limit because
    // the file may grow after this test.
    if (posix::status(path).size > maxIndexBytes) {
        throw FormatException(QStringLiteral("Earlier library index too large"));
    }
    return posix::readWhole(path, maxIndexBytes);
}

// Throws FormatException or TypeError when the file is not a usable version-1 index, and
// UnsupportedError when it belongs to a newer version.
void checkSourceIndex(const QString& legacyRoot, const QString& path)
{
    const QByteArray bytes = readIndexText(path);
    // With the stateless flag, a character cut off at the end of the file counts as an error
    // instead of being held back for a further call. The decoded text is dropped; only the error
    // state matters.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8.decode(bytes));
    if (utf8.hasError()) {
        throw FormatException(QStringLiteral("Earlier library index is not UTF-8"));
    }
    OrderedJson json;
    try {
        json = parseStrictJson(bytes);
    } catch (const FormatException&) {
        throw FormatException(QStringLiteral("Earlier library index is not JSON"));
    }
    if (!json.is_object()) {
        throw TypeError(QStringLiteral("Earlier library index is not an object"));
    }
    const auto version = json.find("version");
    // A newer version is tested before the general shape, so an index with version 2 and a
    // different layout is reported as newer rather than as malformed. Version 0, a text version or
    // a missing one falls through to the TypeError below.
    if (version != json.end() && version->is_number_integer() && version->get<std::int64_t>() > 1) {
        throw UnsupportedError(QStringLiteral("La biblioteca anterior pertenece a una versión más reciente."));
    }
    const auto documents = json.find("documents");
    if (version == json.end() || !version->is_number_integer() || version->get<std::int64_t>() != 1 || documents == json.end() ||
        !documents->is_array()) {
        throw TypeError(QStringLiteral("Earlier library index is not version 1"));
    }
    QSet<QString> ids;
    for (const OrderedJson& element : *documents) {
        if (!element.is_object()) {
            throw TypeError(QStringLiteral("Earlier library record is not an object"));
        }
        const QString id = LibraryDocument::fromJson(element).id();
        // The id becomes part of a file name in the loop below, so its form is checked before it
        // is used there.
        if (!isHexId(id) || ids.contains(id)) {
            throw FormatException(QStringLiteral("Earlier library record has a bad or repeated id"));
        }
        ids.insert(id);
    }
    for (const QString& id : ids) {
        const QString stored = join(legacyRoot, QStringLiteral("documents/") + id + QStringLiteral(".pdf"));
        const QString pending = join(legacyRoot, QStringLiteral("documents/.delete-") + id + QStringLiteral(".pdf"));
        // A document under its pending-removal name still counts as present: its index record
        // remains, and migrateNow copies files of both name forms. A record with neither file
        // makes the whole index unusable.
        if (!posix::exists(stored) && !posix::exists(pending)) {
            throw FormatException(QStringLiteral("Earlier library record without its file"));
        }
    }
}

std::optional<QString> usableSourceIndex(const QString& legacyRoot)
{
    for (const QString& name : indexNames) {
        const QString path = join(legacyRoot, name);
        if (posix::status(path).type != posix::FileType::regular) {
            continue;
        }
        try {
            checkSourceIndex(legacyRoot, path);
            // The first index that passes wins, and later ones are not compared with it. If
            // library.json is damaged and library.json.next passes, library.json.bak is not
            // opened.
            return path;
        } catch (const FormatException&) {
        } catch (const TypeError&) {
        }
    }
    return std::nullopt;
}

// Copies the bytes into a new staging file (mode 0600) beside the target and gives it the
// target's name only when it is whole and the name is still free.
void copyIfAbsent(const QString& source, const QString& target)
{
    // The size taken here serves twice: to compare with an existing target, and to check the
    // finished copy.
    const qint64 sourceSize = posix::status(source).size;
    const posix::FileStatus existing = posix::status(target);
    // A target left by an interrupted run is accepted when its size matches, so a repeated run
    // skips the files it has already copied. Contents are not compared; a different size stops the
    // migration and leaves the target as it is.
    if (existing.exists()) {
        if (existing.size != sourceSize) {
            throw FileSystemException(QStringLiteral("La copia previa no coincide con el original"), target);
        }
        return;
    }
    const UniqueFd from = posix::openRegularForReading(source);
    // The process id and the time in microseconds keep this staging name apart from one that an
    // earlier attempt may have left behind.
    DurableFile::Staged staged(target + QStringLiteral(".migrating-%1-%2")
                                            .arg(QCoreApplication::applicationPid())
                                            .arg(DateTime::nowUtc().microsecondsSinceEpoch()));
    // The buffer holds 1 MiB, so a large PDF is copied in pieces and not loaded whole.
    std::vector<char> buffer(1 << 20);
    qint64 copied = 0;
    for (;;) {
        const qsizetype n = posix::readFully(from.get(), buffer.data(), static_cast<qsizetype>(buffer.size()), source);
        if (n == 0) {
            break;
        }
        staged.write(QByteArrayView(buffer.data(), n));
        copied += n;
    }
    // Catches a source that shrank or grew while it was being read; the staged bytes are then not
    // published.
    if (copied != sourceSize) {
        throw FileSystemException(QStringLiteral("La copia de la biblioteca quedó incompleta"), QString());
    }
    if (!posix::exists(target)) {
        staged.publish(target);
    }
}

// The whole migration, blocking: it runs on a worker.
bool migrateNow(const QString& libraryRoot, const QString& home)
{
    const QString container = legacyContainerPath(home);
    const QString legacyRoot = legacyLibraryRootPath(home);
    // Both paths are made absolute and cleaned before comparing, so "/h/x/../lib" equals "/h/lib".
    // A library that already lives in the earlier location needs no copy.
    if (QDir::cleanPath(QFileInfo(legacyRoot).absoluteFilePath()) == QDir::cleanPath(QFileInfo(libraryRoot).absoluteFilePath())) {
        return false;
    }
    if (!isDirectory(legacyRoot)) {
        if (legacyContainerIsPresent(container)) {
            throw FileSystemException(QStringLiteral("No se pudo leer la biblioteca anterior. Autoriza el acceso a sus archivos y "
                                                     "vuelve a abrir la aplicación; los originales siguen intactos."),
                                      legacyRoot);
        }
        return false;
    }
    for (const QString& name : indexNames) {
        // Any of the three index names marks the target as a library in its own right, even when
        // only the backup is there. This is also what makes later starts return early.
        if (posix::exists(join(libraryRoot, name))) {
            return false;
        }
    }
    const QString legacyDocuments = join(legacyRoot, QStringLiteral("documents"));
    const std::optional<QString> source = usableSourceIndex(legacyRoot);
    // No index passed, so the folder listing decides between an earlier library that was empty,
    // which answers false, and one with data that cannot be used, which throws.
    if (!source) {
        bool seenIndex = false;
        bool seenDocuments = false;
        for (const posix::FolderEntry& entry : posix::listFolder(legacyRoot)) {
            seenIndex = seenIndex || indexNames.contains(entry.name);
            seenDocuments = seenDocuments || entry.name == QLatin1String("documents");
        }
        // The name is listed but cannot be opened as a folder. This is tested first so that the
        // user is asked to grant access instead of being told that the index is beyond recovery.
        if (seenDocuments && !isDirectory(legacyDocuments)) {
            throw FileSystemException(
                QStringLiteral("No se pudo acceder a los documentos de la biblioteca anterior. Autoriza el acceso y vuelve a intentarlo."),
                legacyDocuments);
        }
        if (!seenIndex && (!isDirectory(legacyDocuments) || posix::listFolder(legacyDocuments).empty())) {
            return false;
        }
        throw FormatException(
            QStringLiteral("La biblioteca anterior contiene archivos, pero no tiene un índice recuperable. Los originales siguen intactos."));
    }
    const QString documents = join(libraryRoot, QStringLiteral("documents"));
    posix::makeFolders(documents);
    if (isDirectory(legacyDocuments)) {
        for (const posix::FolderEntry& entry : posix::listFolder(legacyDocuments)) {
            // Other entries, such as staging files or sub-folders, stay behind. Pending removals
            // are copied under their own names, because checkSourceIndex accepts them as a
            // record's file.
            if (entry.type == posix::FileType::regular && isStoreFileName(entry.name)) {
                copyIfAbsent(join(legacyDocuments, entry.name), join(documents, entry.name));
            }
        }
    }
    // The index goes last: an interrupted copy leaves no index, so the next start copies again.
    copyIfAbsent(*source, join(libraryRoot, QStringLiteral("library.json")));
    return true;
}

} // namespace

QString legacyContainerPath(const QString& home)
{
    return QDir(home).filePath(QStringLiteral("Library/Containers/") + bundleIdentifier);
}

QString legacyLibraryRootPath(const QString& home)
{
    return QDir(legacyContainerPath(home)).filePath(QStringLiteral("Data/Library/Application Support/") + bundleIdentifier);
}

QCoro::Task<bool> migrateLegacyLibrary(QString libraryRoot)
{
    co_return co_await migrateLegacyLibrary(std::move(libraryRoot), qEnvironmentVariable("HOME"));
}

QCoro::Task<bool> migrateLegacyLibrary(QString libraryRoot, QString home)
{
    // An unset HOME arrives here as an empty string. Going on would build the earlier paths
    // relative to the current folder.
    if (home.isEmpty()) {
        co_return false;
    }
    const bool copied = co_await runInBackground(migrateNow, libraryRoot, home);
    co_return copied;
}

} // namespace app
