// Loading the library: choosing the best surviving index, repairing the store and adopting PDFs
// that no index lists.
#include "palvex_pdf/data/document_repository.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/data/library_index.h"
#include "palvex_pdf/data/library_messages.h"
#include "palvex_pdf/data/library_name_rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <sys/stat.h>

namespace app {
namespace {

constexpr QLatin1String kPdfSuffix(".pdf");
constexpr QLatin1String kDeletePrefix(".delete-");
constexpr QLatin1String kImportPrefix(".import-");

QFileInfoList filesIn(const QString& folder)
{
    return QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
}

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

void removeOrThrow(const QString& path)
{
    if (!QFile::remove(path) && QFileInfo::exists(path)) {
        throw FileSystemException(QStringLiteral("remove failed"), path);
    }
}

DateTime modificationTime(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        throwErrno(QStringLiteral("stat"), path);
    }
    const std::int64_t micros = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000 + status.st_mtim.tv_nsec / 1000;
    return DateTime::fromMicrosecondsSinceEpoch(micros, false);
}

QByteArray readCandidate(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemException(QStringLiteral("open failed: ") + file.errorString(), path);
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw FileSystemException(QStringLiteral("read failed: ") + file.errorString(), path);
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw FileSystemException(QStringLiteral("Failed to decode data using encoding 'utf-8'"), path);
    }
    return bytes;
}

} // namespace

QCoro::Task<> DocumentRepository::load()
{
    const QString documentsFolder = indexFile_.documentDirectory();
    if (!QDir().mkpath(documentsFolder)) {
        throw FileSystemException(QStringLiteral("create folder failed"), documentsFolder);
    }
    recoveryNotice_.reset();

    // The first candidate that reads is taken; damaged ones are set aside later. A version this
    // build does not know stops the load with every file untouched.
    const QString candidates[] = {indexFile_.indexPath(), indexFile_.nextPath(), indexFile_.backupPath()};
    std::optional<QString> chosen;
    std::optional<LibraryIndex> index;
    QStringList corrupt;
    for (const QString& candidate : candidates) {
        if (!QFileInfo::exists(candidate)) {
            continue;
        }
        const QByteArray text = readCandidate(candidate);
        try {
            index = LibraryIndex::read(text);
            chosen = candidate;
            break;
        } catch (const FormatException&) {
            corrupt.append(candidate);
        } catch (const TypeError&) {
            corrupt.append(candidate);
        }
    }
    documents_ = index ? index->documents : QList<LibraryDocument>{};
    folders_ = index ? index->folders : QList<LibraryFolder>{};

    resolvePendingRemovals();
    sweepStaleImports();

    bool repair = (chosen && *chosen != indexFile_.indexPath()) || !corrupt.isEmpty();
    bool mustSave = repair || (index && index->version <= 2);

    const auto missing = std::remove_if(documents_.begin(), documents_.end(),
                                        [this](const LibraryDocument& d) { return !QFileInfo::exists(pathOfDocumentId(d.id())); });
    if (missing != documents_.end()) {
        documents_.erase(missing, documents_.end());
        repair = mustSave = true;
    }
    if (co_await adoptOrphans()) {
        repair = mustSave = true;
    }

    if (mustSave) {
        for (const QString& candidate : corrupt) {
            if (QFileInfo::exists(candidate)) {
                renameSynced(candidate, candidate + QStringLiteral(".corrupt-") + QString::number(DateTime::nowUtc().microsecondsSinceEpoch()));
            }
        }
        co_await save();
        if (repair) {
            const bool fromMainIndex = corrupt.isEmpty() && chosen == indexFile_.indexPath();
            recoveryNotice_ = fromMainIndex ? library_messages::documentsRecovered() : library_messages::libraryRecovered();
        }
    }
    emit changed();
}

void DocumentRepository::resolvePendingRemovals()
{
    for (const QFileInfo& file : filesIn(indexFile_.documentDirectory())) {
        const std::optional<QString> id = idInName(file.fileName(), kDeletePrefix);
        if (!id) {
            continue;
        }
        // The index still lists the document: the removal never committed, so it is undone.
        const QString finalPath = pathOfDocumentId(*id);
        if (indexOfDocument(*id) >= 0 && !QFileInfo::exists(finalPath)) {
            renameSynced(file.filePath(), finalPath);
        } else {
            removeOrThrow(file.filePath());
        }
    }
}

// Nothing else ever reads or removes a staging file a crash left behind, and no import can be
// running while the library loads.
void DocumentRepository::sweepStaleImports()
{
    for (const QFileInfo& file : filesIn(indexFile_.documentDirectory())) {
        if (isStagingName(file.fileName())) {
            removeOrThrow(file.filePath());
        }
    }
}

QCoro::Task<bool> DocumentRepository::adoptOrphans()
{
    bool adopted = false;
    const QFileInfoList files = filesIn(indexFile_.documentDirectory());
    QSet<QString> listed;
    for (const LibraryDocument& document : documents_) {
        listed.insert(document.id());
    }
    for (const QFileInfo& file : files) {
        const std::optional<QString> stem = idInName(file.fileName(), QLatin1String(""));
        if (!stem || listed.contains(*stem)) {
            continue;
        }
        const QString path = file.filePath();
        const QString hash = co_await work_.run(LibraryFileStep::loadHashOrphan, sha256HexOfFile, path);
        const DateTime modified = modificationTime(path);
        documents_.append(LibraryDocument(*stem, hash, QStringLiteral("Documento recuperado ") + stem->left(8) + kPdfSuffix, modified, modified, false,
                                          std::nullopt, false));
        adopted = true;
    }
    co_return adopted;
}

} // namespace app
