// Importing PDFs into the content-addressed store "documents/<id>.pdf".
#include "palvex_pdf/data/document_repository.h"

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/unique_fd.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/data/library_folder_transfer_changed_exception.h"
#include "palvex_pdf/data/library_messages.h"
#include "palvex_pdf/data/library_name_rules.h"

#include <QFile>

#include <algorithm>
#include <vector>

#include <fcntl.h>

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
    // A file to copy in, read on the same worker that writes the copy; the stream is then empty.
    std::optional<QString> sourcePath;

    // A user's import as the caller asked for it.
    static ImportRequest of(ImportOptions options)
    {
        ImportRequest request;
        request.folderId = std::move(options.folderId);
        request.createIndependentCopy = options.createIndependentCopy;
        request.beforeCommit = std::move(options.beforeCommit);
        request.origin = options.origin;
        return request;
    }

    // Guarded imports must commit under the gate state they started with.
    [[nodiscard]] bool guarded() const { return createIndependentCopy || stableId.has_value(); }
    // Strict imports re-check the folder and the gate at every commit check.
    [[nodiscard]] bool strict() const { return beforeCommit || folderId || cloudImport || createIndependentCopy || stableId; }
};

namespace {

constexpr qsizetype kHeaderWindow = 1024;

bool hasPdfHeader(const QString& path) { return QString::fromLatin1(posix::readPrefix(path, kHeaderWindow)).contains(QLatin1String("%PDF-")); }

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

// Copies a file into the staging file and the digest in one pass on one worker, through one
// buffer: a large import is bound by the disk, not by hand-offs between threads.
void stageFile(const QString& source, DurableFile::Staged& staging, Sha256& digest)
{
    const UniqueFd file = posix::openRegularForReading(source);
    constexpr qsizetype pieceBytes = qsizetype{1} << 20;
    std::vector<char> buffer(static_cast<std::size_t>(pieceBytes));
    for (;;) {
        const qsizetype n = posix::readFully(file.get(), buffer.data(), pieceBytes, source);
        if (n == 0) {
            return;
        }
        const QByteArrayView piece(buffer.data(), n);
        staging.write(piece);
        digest.update(piece);
    }
}

[[noreturn]] void invalidRemoteDocument() { throw FormatException(library_messages::invalidRemoteDocument()); }

// Undoes what an import that did not commit left in the store: its staged copy and the file it
// put in place go; a file it set aside gets its name back, unless the record that owned it was
// removed meanwhile.
void rollBackImportFiles(const QString& staging, const QString& placed, const QString& setAside, bool restoreSetAside)
{
    posix::removeFile(staging);
    if (!placed.isEmpty()) {
        posix::removeFile(placed);
    }
    if (!setAside.isEmpty() && posix::exists(setAside)) {
        if (restoreSetAside) {
            posix::renameSynced(setAside, placed);
        } else {
            posix::removeFile(setAside);
        }
    }
}

// A record the import re-uses or replaces must still be listed when its write comes.
void requireListed(const LibraryLists& lists, const QString& id)
{
    if (lists.indexOfDocument(id) < 0) {
        throw LibraryFolderTransferChangedException();
    }
}

} // namespace

QCoro::Task<LibraryDocument> DocumentRepository::importStream(ByteChunkStream bytes, QString name, ImportOptions options)
{
    LibraryDocument imported = co_await runImport(std::move(bytes), std::move(name), ImportRequest::of(std::move(options)));
    co_return imported;
}

QCoro::Task<LibraryDocument> DocumentRepository::importFile(QString path, QString name, ImportOptions options)
{
    ImportRequest request = ImportRequest::of(std::move(options));
    request.sourcePath = std::move(path);
    LibraryDocument imported = co_await runImport(singleChunk({}), std::move(name), std::move(request));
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
    // Written from worker threads one chunk at a time and flushed before it may be renamed into
    // the store, so the index can never name a file whose bytes are not on disk.
    std::optional<DurableFile::Staged> staging;
    const QString stagedPath = documentsFolder + QStringLiteral("/.import-") + QString::number(DateTime::nowUtc().microsecondsSinceEpoch()) +
                               QLatin1Char('-') + secureRandomHex(32) + QStringLiteral(".pdf");
    std::optional<SerialQueue::Turn> turn;
    QString placedPath;
    QString setAsidePath;
    // The record whose file this import replaces, if any.
    std::optional<QString> replacedId;
    bool committed = false;
    const OnCommitted markCommitted = [&committed] { committed = true; };

    std::exception_ptr failure;
    try {
        // The content's digest is taken as it is written, so the copy is not read again for it.
        Sha256 digest;
        if (request.sourcePath) {
            co_await work_.run(
                LibraryFileStep::importStage,
                [&staging, &digest](const QString& folder, const QString& path, const QString& source) {
                    posix::makeFolders(folder);
                    staging.emplace(path);
                    stageFile(source, *staging, digest);
                    staging->finish();
                },
                documentsFolder, stagedPath, *request.sourcePath);
        } else {
            co_await work_.run(LibraryFileStep::importStage, posix::makeFolders, documentsFolder);
            co_await work_.run(LibraryFileStep::importStage, [&staging](const QString& path) { staging.emplace(path); }, stagedPath);
            for (auto it = co_await bytes.begin(); it != bytes.end(); co_await ++it) {
                co_await work_.run(
                    LibraryFileStep::importStage,
                    [&staging, &digest](const QByteArray& chunk) {
                        staging->write(chunk);
                        digest.update(chunk);
                    },
                    *it);
            }
            co_await work_.run(LibraryFileStep::importStage, [&staging] { staging->finish(); });
        }

        const bool headerFound = co_await work_.run(LibraryFileStep::importHash, hasPdfHeader, stagedPath);
        if (!headerFound) {
            throw FormatException(library_messages::notAPdf());
        }
        co_await validator_(stagedPath);
        const QString hash = co_await work_.run(LibraryFileStep::importHash, [&digest] { return Sha256::hex(digest.finish()); });
        if (request.expectedContentHash && *request.expectedContentHash != hash) {
            invalidRemoteDocument();
        }

        turn.emplace(co_await importCommits_.enter());
        commitCheck();

        QString target;
        std::optional<LibraryDocument> existing;
        if (request.stableId) {
            target = *request.stableId;
            if (const qsizetype at = indexOfDocument(target); at >= 0) {
                existing = lists_.documents[at];
                if (existing->contentHash() != hash) {
                    invalidRemoteDocument();
                }
            }
        } else if (request.createIndependentCopy) {
            const bool contentListed = std::any_of(lists_.documents.cbegin(), lists_.documents.cend(),
                                                   [&hash](const LibraryDocument& d) { return d.contentHash() == hash || d.id() == hash; });
            // The first copy of content takes the content's id; later ones a random one.
            target = hash;
            QString candidatePath = pathOfDocumentId(target);
            bool taken = contentListed;
            while (true) {
                if (!taken) {
                    const bool stored = co_await work_.run(LibraryFileStep::importHash, posix::exists, candidatePath);
                    taken = stored;
                }
                if (!taken) {
                    break;
                }
                target = secureRandomHex(32);
                candidatePath = pathOfDocumentId(target);
                taken = target == hash || indexOfDocument(target) >= 0;
            }
        } else {
            for (const LibraryDocument& document : lists_.documents) {
                if (document.contentHash() == hash && (!existing || (document.id() == hash && existing->id() != hash))) {
                    existing = document;
                }
            }
            target = existing ? existing->id() : hash;
            // A record listed under this id with other content (an orphan adopted after a crash
            // cut its file short) is the one the new bytes replace, never a second record.
            if (!existing && indexOfDocument(target) >= 0) {
                existing = lists_.documents[indexOfDocument(target)];
            }
        }

        const QString finalPath = pathOfDocumentId(target);
        const bool finalExists = co_await work_.run(LibraryFileStep::importHash, posix::exists, finalPath);
        if (existing && existing->contentHash() == hash && finalExists) {
            // The content is already stored: keep the record, drop the staged copy.
            if (request.stableId) {
                const QString storedHash = co_await work_.run(LibraryFileStep::importHash, sha256HexOfFile, finalPath);
                if (storedHash != hash) {
                    invalidRemoteDocument();
                }
            }
            commitCheck();
            co_await work_.run(LibraryFileStep::importDiscardStaging, posix::removeFile, stagedPath);
            commitCheck();
            requireListed(lists_, target);
            if (isJournalledOrigin(request.origin) && !lists_.documents[indexOfDocument(target)].cloudEligible()) {
                const LibraryEdit makeEligible = [target](LibraryLists& lists) {
                    requireListed(lists, target);
                    const qsizetype at = lists.indexOfDocument(target);
                    lists.documents[at] = lists.documents[at].withCloudEligibility();
                };
                co_await save(makeEligible, commitCheck, markCommitted);
            }
            if (!request.cloudImport) {
                co_await markOpened(target);
            }
            co_await publish(LibraryChangeKind::documentSaved, target, request.origin, journal);
            requireListed(lists_, target);
            // A copy: QCoro's return_value moves from a non-const lvalue, which would empty the
            // listed record.
            const LibraryDocument current = lists_.documents[indexOfDocument(target)];
            co_return current;
        }

        commitCheck();
        if (request.stableId && !existing && finalExists) {
            invalidRemoteDocument();
        }
        if (existing) {
            replacedId = existing->id();
        }
        if (finalExists) {
            // Whoever owns the file now gets it back if this import does not commit.
            setAsidePath = stagedRemovalPath(target);
            co_await work_.run(LibraryFileStep::importSetAside, posix::renameSynced, finalPath, setAsidePath);
        }
        placedPath = finalPath;
        co_await work_.run(LibraryFileStep::importMoveIntoPlace, [&staging](const QString& to) { staging->publish(to); }, finalPath);
        commitCheck();

        const DateTime now = DateTime::nowLocal();
        const bool eligible = isJournalledOrigin(request.origin) || request.origin == LibraryChangeOrigin::velmoraCloud;
        const LibraryDocument record(target, hash, recordName(name), request.importedAt.value_or(now), now, request.isFavorite, request.folderId,
                                     eligible);
        const LibraryEdit addRecord = [record, replacedId](LibraryLists& lists) {
            if (replacedId) {
                requireListed(lists, *replacedId);
                lists.documents.removeAt(lists.indexOfDocument(*replacedId));
            }
            library_edits::appendDocument(record)(lists);
        };
        co_await save(addRecord, commitCheck, markCommitted);
        if (!setAsidePath.isEmpty()) {
            // The replaced bytes are no record's file any more; a left-over is deleted at load.
            try {
                co_await work_.run(LibraryFileStep::importDiscardStaging, posix::removeFile, setAsidePath);
            } catch (const std::exception&) {
            }
        }
        co_await publish(LibraryChangeKind::documentSaved, target, request.origin, journal);
        co_return record;
    } catch (...) {
        failure = std::current_exception();
    }

    // Roll back everything that is not yet committed; once the index names the file, the
    // import stands.
    staging.reset();
    try {
        const QString undoPlaced = committed ? QString() : placedPath;
        const QString undoSetAside = committed ? QString() : setAsidePath;
        const bool ownerListed = !replacedId || indexOfDocument(*replacedId) >= 0;
        co_await work_.run(LibraryFileStep::importDiscardStaging, rollBackImportFiles, stagedPath, undoPlaced, undoSetAside, ownerListed);
    } catch (const std::exception&) {
        // The failure being reported matters more; a stray staging file is swept at load.
    }
    std::rethrow_exception(failure);
}

} // namespace app
