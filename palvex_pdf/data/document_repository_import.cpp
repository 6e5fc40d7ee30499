// Importing PDFs into the content-addressed store "documents/<id>.pdf".
#include "palvex_pdf/data/document_repository.h"

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/data/library_folder_transfer_changed_exception.h"
#include "palvex_pdf/data/library_messages.h"
#include "palvex_pdf/data/library_name_rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace app {

struct DocumentRepository::ImportRequest {
    std::optional<QString> folderId;
    BeforeCommit beforeCommit;
    LibraryChangeOrigin origin = LibraryChangeOrigin::user;
    bool createIndependentCopy = false;
    std::optional<QString> stableId;
    std::optional<QString> expectedContentHash;
    std::optional<DateTime> importedAt;
    bool isFavorite = false;
    bool cloudImport = false;

    // Guarded imports must commit under the gate state they started with.
    [[nodiscard]] bool guarded() const { return createIndependentCopy || stableId.has_value(); }
    // Strict imports re-check the folder and the gate at every commit check.
    [[nodiscard]] bool strict() const { return beforeCommit || folderId || cloudImport || createIndependentCopy || stableId; }
};

namespace {

constexpr qsizetype kHeaderWindow = 1024;

// The staging file, written from worker threads one chunk at a time and flushed before it may
// be renamed into the store, so the index can never name a file whose bytes are not on disk.
class StagingFile {
public:
    explicit StagingFile(QString path) : path_(std::move(path)) {}
    ~StagingFile() { close(); }
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;

    void create()
    {
        fd_ = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            throwErrno(QStringLiteral("create"), path_);
        }
    }
    void write(const QByteArray& chunk) const { DurableFile::writeAll(fd_, chunk, path_); }
    void finish()
    {
        if (::fsync(fd_) != 0) {
            throwErrno(QStringLiteral("fsync"), path_);
        }
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) {
            throwErrno(QStringLiteral("close"), path_);
        }
    }
    void close()
    {
        if (fd_ >= 0) {
            ::close(std::exchange(fd_, -1));
        }
    }
    [[nodiscard]] const QString& path() const { return path_; }

private:
    QString path_;
    int fd_ = -1;
};

bool hasPdfHeader(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemException(QStringLiteral("open failed: ") + file.errorString(), path);
    }
    return QString::fromLatin1(file.read(kHeaderWindow)).contains(QLatin1String("%PDF-"));
}

// The final component of the name as given; "Documento PDF" when there is none.
QString recordName(const QString& given)
{
    QString name = given;
    while (name.endsWith(QLatin1Char('/'))) {
        name.chop(1);
    }
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    return name.isEmpty() ? QStringLiteral("Documento PDF") : name;
}

void removeIfPresent(const QString& path)
{
    if (QFileInfo::exists(path)) {
        QFile::remove(path);
    }
}

[[noreturn]] void invalidRemoteDocument() { throw FormatException(library_messages::invalidRemoteDocument()); }

} // namespace

QCoro::Task<LibraryDocument> DocumentRepository::importStream(ByteChunkStream bytes, QString name, ImportOptions options)
{
    ImportRequest request;
    request.folderId = std::move(options.folderId);
    request.createIndependentCopy = options.createIndependentCopy;
    request.beforeCommit = std::move(options.beforeCommit);
    request.origin = options.origin;
    LibraryDocument imported = co_await runImport(std::move(bytes), std::move(name), std::move(request));
    co_return imported;
}

QCoro::Task<LibraryDocument> DocumentRepository::importCloudStream(ByteChunkStream bytes, QString name, CloudImport cloud)
{
    if (!library_names::isDocumentId(cloud.id) || !library_names::isDocumentId(cloud.contentHash)) {
        invalidRemoteDocument();
    }
    ImportRequest request;
    request.folderId = std::move(cloud.folderId);
    request.beforeCommit = std::move(cloud.beforeCommit);
    request.origin = LibraryChangeOrigin::velmoraCloud;
    request.stableId = std::move(cloud.id);
    request.expectedContentHash = std::move(cloud.contentHash);
    request.importedAt = cloud.importedAt;
    request.isFavorite = cloud.isFavorite;
    request.cloudImport = true;
    LibraryDocument imported = co_await runImport(std::move(bytes), std::move(name), std::move(request));
    co_return imported;
}

QCoro::Task<LibraryDocument> DocumentRepository::runImport(ByteChunkStream bytes, QString name, ImportRequest request)
{
    requireFolder(request.folderId);
    const AccessToken startToken = accessToken_;
    const std::shared_ptr<const JournalHook> journal = journalHook_;
    const auto commitCheck = [this, &request, startToken] {
        for (int pass = 0; pass < 2; ++pass) {
            if (request.strict()) {
                requireFolder(request.folderId);
            }
            if (request.guarded() && accessToken_ != startToken) {
                throw LibraryFolderTransferChangedException();
            }
            if (pass == 0 && request.beforeCommit) {
                request.beforeCommit();
            }
        }
    };

    const QString documentsFolder = indexFile_.documentDirectory();
    if (!QDir().mkpath(documentsFolder)) {
        throw FileSystemException(QStringLiteral("create folder failed"), documentsFolder);
    }
    StagingFile staging(documentsFolder + QStringLiteral("/.import-") + QString::number(DateTime::nowUtc().microsecondsSinceEpoch()) +
                        QLatin1Char('-') + secureRandomHex(32) + QStringLiteral(".pdf"));
    std::optional<SerialQueue::Turn> turn;
    std::optional<QString> target;
    bool movedIntoPlace = false;
    bool appended = false;
    bool committed = false;
    std::optional<LibraryDocument> removedExisting;
    const OnCommitted markCommitted = [&committed] { committed = true; };

    std::exception_ptr failure;
    try {
        staging.create();
        for (auto it = co_await bytes.begin(); it != bytes.end(); co_await ++it) {
            co_await work_.run(LibraryFileStep::importStage, [&staging](const QByteArray& chunk) { staging.write(chunk); }, *it);
        }
        co_await work_.run(LibraryFileStep::importStage, [&staging] { staging.finish(); });

        if (!hasPdfHeader(staging.path())) {
            throw FormatException(library_messages::notAPdf());
        }
        co_await validator_(staging.path());
        const QString stagedPath = staging.path();
        const QString hash = co_await work_.run(LibraryFileStep::importHash, sha256HexOfFile, stagedPath);
        if (request.expectedContentHash && *request.expectedContentHash != hash) {
            invalidRemoteDocument();
        }

        turn.emplace(co_await importCommits_.enter());
        commitCheck();

        std::optional<LibraryDocument> existing;
        if (request.stableId) {
            target = request.stableId;
            if (const qsizetype at = indexOfDocument(*target); at >= 0) {
                existing = documents_[at];
                if (existing->contentHash() != hash) {
                    invalidRemoteDocument();
                }
            }
        } else {
            for (const LibraryDocument& document : documents_) {
                if (document.contentHash() == hash && (!existing || (document.id() == hash && existing->id() != hash))) {
                    existing = document;
                }
            }
            target = existing ? existing->id() : hash;
            if (request.createIndependentCopy) {
                // The first copy of content takes the content's id; later ones a random one.
                if (existing || QFileInfo::exists(pathOfDocumentId(hash))) {
                    do {
                        target = secureRandomHex(32);
                    } while (*target == hash || indexOfDocument(*target) >= 0 || QFileInfo::exists(pathOfDocumentId(*target)));
                } else {
                    target = hash;
                }
                existing.reset();
            }
        }

        if (existing && QFileInfo::exists(documentPath(*existing))) {
            // The content is already stored: keep the record, drop the staged copy.
            if (request.stableId) {
                const QString storedPath = pathOfDocumentId(*target);
                const QString storedHash = co_await work_.run(LibraryFileStep::importHash, sha256HexOfFile, storedPath);
                if (storedHash != hash) {
                    invalidRemoteDocument();
                }
            }
            commitCheck();
            co_await work_.run(LibraryFileStep::importDiscardStaging, removeFile, stagedPath);
            commitCheck();
            const qsizetype at = indexOfDocument(*target);
            if (at < 0) {
                throw LibraryFolderTransferChangedException();
            }
            if (isJournalledOrigin(request.origin) && !documents_[at].cloudEligible()) {
                const LibraryDocument before = documents_[at];
                documents_[at] = before.withCloudEligibility();
                std::exception_ptr saveFailure;
                try {
                    co_await save(commitCheck, markCommitted);
                } catch (...) {
                    saveFailure = std::current_exception();
                }
                if (saveFailure) {
                    if (!committed) {
                        replaceListed(before);
                    }
                    std::rethrow_exception(saveFailure);
                }
            }
            if (!request.cloudImport) {
                co_await markOpened(*target);
            }
            co_await publish(LibraryChangeKind::documentSaved, *target, request.origin, journal);
            const qsizetype now = indexOfDocument(*target);
            if (now < 0) {
                throw LibraryFolderTransferChangedException();
            }
            // A copy: QCoro's return_value moves from a non-const lvalue, which would empty the
            // listed record.
            const LibraryDocument current = documents_[now];
            co_return current;
        }

        commitCheck();
        const QString finalPath = pathOfDocumentId(*target);
        if (request.stableId && !existing && QFileInfo::exists(finalPath)) {
            invalidRemoteDocument();
        }
        co_await work_.run(LibraryFileStep::importMoveIntoPlace, renameSynced, stagedPath, finalPath);
        movedIntoPlace = true;
        commitCheck();

        const DateTime now = DateTime::nowLocal();
        const bool eligible = isJournalledOrigin(request.origin) || request.origin == LibraryChangeOrigin::velmoraCloud;
        LibraryDocument record(*target, hash, recordName(name), request.importedAt.value_or(now), now, request.isFavorite, request.folderId, eligible);
        if (existing) {
            removedExisting = existing;
            documents_.removeAt(indexOfDocument(existing->id()));
        }
        documents_.append(record);
        appended = true;
        co_await save(commitCheck, markCommitted);
        co_await publish(LibraryChangeKind::documentSaved, *target, request.origin, journal);
        co_return record;
    } catch (...) {
        failure = std::current_exception();
    }

    // Roll back everything that is not yet committed; once the index names the file, the
    // import stands.
    staging.close();
    removeIfPresent(staging.path());
    if (!committed) {
        if (appended) {
            if (const qsizetype at = indexOfDocument(*target); at >= 0) {
                documents_.removeAt(at);
            }
        }
        if (removedExisting) {
            documents_.append(*removedExisting);
        }
        if (movedIntoPlace) {
            removeIfPresent(pathOfDocumentId(*target));
        }
    }
    std::rethrow_exception(failure);
}

} // namespace app
