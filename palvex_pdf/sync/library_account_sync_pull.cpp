// The pull, the first half of every sync run: the owner's cloud rows listed and settled into the
// local library. Whatever it changes in the library carries the cloud's origin, which the journal
// hook ignores, so nothing it applies is queued to go back up. Items with a local change still
// waiting to go up are left to the push that follows.
#include "palvex_pdf/sync/library_account_sync.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/core/sha256.h"

#include <QHash>

#include <algorithm>

namespace app {
namespace {

constexpr auto fromCloud = LibraryChangeOrigin::velmoraCloud;

// Size and content of a stored PDF, read off the UI thread; nothing when it cannot be read.
std::optional<std::pair<std::int64_t, QString>> storedCopy(const QString& path)
{
    const posix::FileStatus status = posix::status(path);
    if (!status.isRegular()) {
        return std::nullopt;
    }
    try {
        return std::make_pair(status.size, Sha256::hex(Sha256::ofFile(path)));
    } catch (const FileSystemException&) {
        return std::nullopt;
    }
}

// What the library should hold for a live row.
LibraryDocument cloudMetadata(const CloudLibraryDocument& row)
{
    return LibraryDocument(row.id(), row.contentHash(), row.name(), row.importedAt(), row.importedAt(), row.isFavorite(), row.folderId(), true);
}

bool sameMetadata(const LibraryDocument& local, const CloudLibraryDocument& row)
{
    return local.name() == row.name() && local.folderId() == row.folderId() && local.isFavorite() == row.isFavorite();
}

// A library folder that some document or folder of the library lives in.
bool holdsSomething(const DocumentRepository& library, const QString& id)
{
    const QList<LibraryDocument> documents = library.documents();
    const QList<LibraryFolder> folders = library.folders();
    return std::any_of(documents.begin(), documents.end(), [&](const LibraryDocument& d) { return d.folderId() == id; }) ||
           std::any_of(folders.begin(), folders.end(), [&](const LibraryFolder& f) { return f.parentId() == id; });
}

// How many ancestors a library folder has.
int depthOf(const DocumentRepository& library, const QString& id)
{
    int depth = 0;
    for (std::optional<LibraryFolder> f = library.findFolder(id); f && f->parentId() && depth <= library.folders().size(); ++depth) {
        f = library.findFolder(*f->parentId());
    }
    return depth;
}

} // namespace

struct LibraryAccountSync::PullWork {
    // The library's folders when the pull began, and every folder it imported since.
    QSet<QString> localFolderIds;
    // Every listed folder row that is not soft-deleted.
    QHash<QString, CloudLibraryFolder> liveFolders;
    // Folders the cloud deleted that stay here because something still lives in them.
    QStringList keptFolders;
    std::exception_ptr issue;
};

QCoro::Task<LibraryAccountSync::Listing> LibraryAccountSync::pull(Self self)
{
    self->checkActive();
    const QList<CloudLibraryFolder> folders = co_await self->gateway_.listFolders();
    self->checkActive();
    const QList<CloudLibraryDocument> documents = co_await self->gateway_.listDocuments();
    self->checkActive();

    PullWork work;
    for (const LibraryFolder& folder : self->repository_.folders()) {
        work.localFolderIds.insert(folder.id());
    }
    Listing listing;
    for (const CloudLibraryFolder& folder : folders) {
        listing.folderIds.insert(folder.id());
        if (!folder.isDeleted()) {
            work.liveFolders.insert(folder.id(), folder);
        }
    }
    for (const CloudLibraryDocument& document : documents) {
        listing.documentIds.insert(document.id());
    }

    for (const CloudLibraryFolder& folder : folders) {
        std::exception_ptr failure;
        try {
            co_await pullFolder(self, work, folder);
        } catch (...) {
            failure = std::current_exception();
        }
        self->notePullIssue(failure, work, folder.name());
    }
    // Listed documents first, then copies: the order of the listing.
    for (const CloudLibraryDocument& document : documents) {
        std::exception_ptr failure;
        try {
            co_await pullDocument(self, work, document);
        } catch (...) {
            failure = std::current_exception();
        }
        self->notePullIssue(failure, work, document.name());
    }
    co_await settleKeptFolders(self, work);
    co_await awaitWrite(self->persist());
    listing.issue = work.issue;
    co_return listing;
}

void LibraryAccountSync::notePullIssue(std::exception_ptr failure, PullWork& work, const QString& rowName)
{
    if (!failure) {
        return;
    }
    if (!isItemIssue(failure)) {
        std::rethrow_exception(failure);
    }
    // Its revision is not recorded, so the next pull meets the row again.
    if (!work.issue) {
        work.issue = failure;
    }
    if (!runIssueName_) {
        runIssueName_ = rowName;
    }
}

QCoro::Task<> LibraryAccountSync::addCloudFolder(Self self, PullWork& work, QString id)
{
    self->checkActive();
    // The missing ancestors, nearest first, walked without recursion: the chain is the cloud's
    // to make as long as it likes, and a chain that comes back on itself is a cycle.
    QList<CloudLibraryFolder> missing;
    QSet<QString> visiting;
    for (std::optional<QString> next = id; next && !work.localFolderIds.contains(*next);) {
        if (visiting.contains(*next)) {
            throw CloudLibraryException(CloudLibraryIssue::invalidRemoteData);
        }
        visiting.insert(*next);
        const auto live = work.liveFolders.constFind(*next);
        if (live == work.liveFolders.constEnd()) {
            // Never listed, or soft-deleted in the cloud.
            throw CloudLibraryException(CloudLibraryIssue::invalidRemoteData);
        }
        missing.append(*live);
        next = live->parentId();
    }
    // Parents before their children.
    std::reverse(missing.begin(), missing.end());
    for (const CloudLibraryFolder& folder : missing) {
        self->checkActive();
        co_await self->repository_.importCloudFolder(LibraryFolder(folder.id(), folder.name(), folder.parentId()));
        work.localFolderIds.insert(folder.id());
        self->state_.folderRevisions[folder.id()] = folder.revision();
        // Deleted here while another device put something into it: the folder is back, and its
        // deletion, which the cloud would refuse on every run, is dropped.
        self->state_.deletedFolders.remove(folder.id());
        co_await awaitWrite(self->persist());
    }
}

QCoro::Task<> LibraryAccountSync::pullFolder(Self self, PullWork& work, CloudLibraryFolder row)
{
    self->checkActive();
    LibrarySyncState& state = self->state_;
    const QString& id = row.id();
    if (state.newFolders.contains(id) || state.changedFolders.contains(id) || state.deletedFolders.contains(id)) {
        // The local change wins; the push sends it.
        co_return;
    }
    const std::optional<LibraryFolder> local = self->repository_.findFolder(id);
    const auto knownAt = state.folderRevisions.find(id);
    const std::optional<std::int64_t> known =
        knownAt == state.folderRevisions.end() ? std::nullopt : std::optional<std::int64_t>(knownAt->second);

    if (row.isDeleted()) {
        if (local && !known) {
            // The cloud removed a folder this device never synchronised.
            throw CloudLibraryException(CloudLibraryIssue::conflict);
        }
        if (!known) {
            co_return;
        }
        if (local) {
            // A folder that still holds something here stays, so nothing local is lost.
            if (!holdsSomething(self->repository_, id)) {
                self->checkActive();
                co_await self->repository_.deleteFolder(id, fromCloud);
                work.localFolderIds.remove(id);
            } else {
                work.keptFolders.append(id);
            }
        }
        state.folderRevisions[id] = row.revision();
        co_return;
    }

    if (!local) {
        co_await addCloudFolder(self, work, id);
    } else if (!known) {
        if (local->name() != row.name() || local->parentId() != row.parentId()) {
            throw CloudLibraryException(CloudLibraryIssue::conflict);
        }
    } else if (*known < row.revision()) {
        if (local->parentId() != row.parentId()) {
            if (row.parentId()) {
                co_await addCloudFolder(self, work, *row.parentId());
            }
            self->checkActive();
            co_await self->repository_.moveFolder(id, row.parentId(), fromCloud);
        }
        if (local->name() != row.name()) {
            self->checkActive();
            co_await self->repository_.renameFolder(id, row.name(), fromCloud);
        }
    } else if (*known == row.revision() && (local->name() != row.name() || local->parentId() != row.parentId())) {
        // The cloud still holds what this device last sent or took, yet the folder differs: a
        // change whose journal line was lost (a crash after the library wrote it). It goes up.
        state.folderRevisions[id] = row.revision();
        state.changedFolders.add(id);
        co_await awaitWrite(self->persist());
        co_return;
    }
    state.folderRevisions[id] = row.revision();
}

QCoro::Task<> LibraryAccountSync::settleKeptFolders(Self self, PullWork& work)
{
    // The rest of the pull may have emptied a kept folder (its documents deleted in the cloud, a
    // kept child gone): such a folder goes as the cloud asked, innermost first.
    QStringList kept;
    for (const QString& id : work.keptFolders) {
        if (self->repository_.findFolder(id)) {
            kept.append(id);
        }
    }
    for (bool removed = true; removed;) {
        removed = false;
        for (const QString& id : QStringList(kept)) {
            if (!holdsSomething(self->repository_, id)) {
                self->checkActive();
                co_await self->repository_.deleteFolder(id, fromCloud);
                work.localFolderIds.remove(id);
                kept.removeAll(id);
                removed = true;
            }
        }
    }
    if (kept.isEmpty()) {
        co_return;
    }
    // One that still holds something goes back up, parents first, and its update brings the
    // cloud's row back to life: otherwise what lives in it could never be sent, and the devices
    // would disagree about the folder for good.
    std::stable_sort(kept.begin(), kept.end(),
                     [&](const QString& a, const QString& b) { return depthOf(self->repository_, a) < depthOf(self->repository_, b); });
    for (const QString& id : kept) {
        self->state_.changedFolders.add(id);
    }
    co_await awaitWrite(self->persist());
}

QCoro::Task<> LibraryAccountSync::pullDocument(Self self, PullWork& work, CloudLibraryDocument row)
{
    self->checkActive();
    const LibrarySyncState& state = self->state_;
    if (state.changedDocuments.contains(row.id()) || state.deletedDocuments.contains(row.id())) {
        co_return;
    }
    std::optional<LibraryDocument> local = self->repository_.findDocument(row.id());
    if (local && local->contentHash() != row.contentHash()) {
        throw CloudLibraryException(CloudLibraryIssue::invalidRemoteData);
    }
    if (row.isDeleted()) {
        co_await pullDeletedDocument(self, std::move(row), std::move(local));
    } else {
        co_await pullLiveDocument(self, work, std::move(row), std::move(local));
    }
}

QCoro::Task<> LibraryAccountSync::pullLiveDocument(Self self, PullWork& work, CloudLibraryDocument row, std::optional<LibraryDocument> local)
{
    LibrarySyncState& state = self->state_;
    const QString& id = row.id();
    if (state.newDocuments.contains(id)) {
        co_return;
    }
    if (row.folderId()) {
        co_await addCloudFolder(self, work, *row.folderId());
    }
    const auto knownAt = state.documentRevisions.find(id);
    const std::optional<std::int64_t> known =
        knownAt == state.documentRevisions.end() ? std::nullopt : std::optional<std::int64_t>(knownAt->second);

    bool queued = false;
    if (!local) {
        co_await downloadDocument(self, row);
    } else if (!local->cloudEligible()) {
        // A copy from before the account: it joins the cloud's document only with the same bytes.
        co_await self->verifyLocalCopy(*local, row);
        self->checkActive();
        co_await self->repository_.applyCloudDocumentMetadata(cloudMetadata(row));
    } else if (!known) {
        if (!sameMetadata(*local, row)) {
            throw CloudLibraryException(CloudLibraryIssue::conflict);
        }
        co_await self->verifyLocalCopy(*local, row);
    } else if (*known < row.revision()) {
        self->checkActive();
        co_await self->repository_.applyCloudDocumentMetadata(cloudMetadata(row));
    } else if (*known == row.revision() && !sameMetadata(*local, row)) {
        // The cloud still holds what this device last sent or took, yet the document differs: a
        // change whose journal line was lost. It goes up.
        state.changedDocuments.add(id);
        queued = true;
    }
    self->checkActive();
    // Written now, so an interrupted pull does not download this document again. A row already
    // recorded at its revision changes nothing to write: every run meets every live row, and a
    // durable write for each would make a quiet library's runs grow with its size.
    state.documentRevisions[id] = row.revision();
    if (queued || known != row.revision()) {
        co_await awaitWrite(self->persist());
    }
}

QCoro::Task<> LibraryAccountSync::pullDeletedDocument(Self self, CloudLibraryDocument row, std::optional<LibraryDocument> local)
{
    LibrarySyncState& state = self->state_;
    const QString& id = row.id();
    const auto knownAt = state.documentRevisions.find(id);
    const bool known = knownAt != state.documentRevisions.end();
    if (!known) {
        if (local && local->cloudEligible() && !state.newDocuments.contains(id)) {
            // Another device removed a document this device never synchronised and still holds:
            // it stays pending as new, and the push brings the cloud's row back to life instead
            // of the two sides disagreeing on every run.
            state.newDocuments.add(id);
            co_await awaitWrite(self->persist());
        }
        co_return;
    }
    if (local) {
        self->checkActive();
        // Made outside the await: GCC 12 destroys the captures of a lambda written inside one twice.
        DocumentRepository::BeforeCommit stillActive = [self] { self->checkActive(); };
        co_await self->repository_.remove(id, fromCloud, std::move(stillActive));
    }
    state.documentRevisions[id] = row.revision();
}

QCoro::Task<> LibraryAccountSync::downloadDocument(Self self, CloudLibraryDocument row)
{
    // Its own folder, removed with whatever the download left in it on every path out.
    PrivateTempDir folder(QStringLiteral("velmora-library-"));
    const QString file = folder.filePath(row.id() + QStringLiteral(".pdf"));
    co_await self->gateway_.service().downloadPdfToFile(row.id(), file);
    self->checkActive();
    LibraryCloudImport cloud;
    cloud.id = row.id();
    cloud.contentHash = row.contentHash();
    cloud.folderId = row.folderId();
    cloud.importedAt = row.importedAt();
    cloud.isFavorite = row.isFavorite();
    cloud.beforeCommit = [self] { self->checkActive(); };
    const LibraryDocument imported = co_await self->repository_.importCloudStream(readFileChunks(file), row.name(), std::move(cloud));
    if (imported.id() != row.id()) {
        throw CloudLibraryException(CloudLibraryIssue::invalidRemoteData);
    }
    self->checkActive();
}

QCoro::Task<> LibraryAccountSync::verifyLocalCopy(LibraryDocument local, CloudLibraryDocument row) const
{
    const std::optional<std::pair<std::int64_t, QString>> stored = co_await runInBackground(storedCopy, repository_.documentPath(local));
    if (!stored || stored->first != row.sizeBytes() || stored->second != row.contentHash()) {
        throw CloudLibraryException(CloudLibraryIssue::localFileUnavailable);
    }
}

} // namespace app
