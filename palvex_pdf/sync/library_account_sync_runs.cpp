// The sync runs of the cloud library engine: when they start, what one run does, and the push of
// the six pending sets, one item at a time.
#include "palvex_pdf/sync/library_account_sync.h"

#include <algorithm>

namespace app {

QCoro::Task<> LibraryAccountSync::syncNow() { return syncFlow(shared_from_this()); }

QCoro::Task<> LibraryAccountSync::onResumed()
{
    if (!started_ || disposed_) {
        co_return;
    }
    scheduleFollowUps();
    co_await syncNow();
}

std::function<void()> LibraryAccountSync::syncLater()
{
    return [weak = weak_from_this()] {
        if (const Self self = weak.lock()) {
            (void)self->syncNow();
        }
    };
}

void LibraryAccountSync::ensureRemoteChanges()
{
    try {
        signal_->start(syncLater());
    } catch (...) {
        signal_->stop();
    }
}

void LibraryAccountSync::scheduleFollowUps()
{
    cancelFollowUps();
    for (const int multiple : {1, 2}) {
        followUpTimers_.push_back(timers_.start(followUpDelay_ * multiple, syncLater()));
    }
}

void LibraryAccountSync::cancelFollowUps() { followUpTimers_.clear(); }

void LibraryAccountSync::restartDebounce()
{
    debounceTimer_ = timers_.start(debounceDelay, syncLater());
}

QCoro::Task<> LibraryAccountSync::syncFlow(Self self)
{
    if (!self->started_ || self->disposed_) {
        co_return;
    }
    self->ensureRemoteChanges();
    if (self->syncing_) {
        self->syncAgain_ = true;
        co_return;
    }
    self->syncing_ = true;
    self->runIssueName_.reset();
    self->runWritten_ = false;
    self->notify();
    std::exception_ptr outcome;
    try {
        co_await awaitWrite(self->lastPersist_);
        self->checkActive();
        Listing listed = co_await pull(self);
        co_await queueUntrackedLibrary(self, std::move(listed.documentIds), std::move(listed.folderIds));
        const FirstIssue pushed = co_await push(self);
        outcome = listed.issue ? listed.issue : pushed.failure;
    } catch (...) {
        outcome = std::current_exception();
    }
    self->lastError_ = outcome;
    self->lastIssueName_ = std::exchange(self->runIssueName_, std::nullopt);
    self->syncing_ = false;
    self->notify();
    if (self->syncAgain_ && !self->disposed_) {
        self->syncAgain_ = false;
        // Not awaited: the caller of this run is not kept waiting for the next one.
        (void)self->syncNow();
    }
}

QCoro::Task<> LibraryAccountSync::queueUntrackedLibrary(Self self, QSet<QString> remoteDocumentIds, QSet<QString> remoteFolderIds)
{
    self->checkActive();
    LibrarySyncState& state = self->state_;
    bool added = false;
    for (const LibraryFolder& folder : self->repository_.folders()) {
        if (!state.folderRevisions.contains(folder.id()) && !state.newFolders.contains(folder.id()) && !remoteFolderIds.contains(folder.id())) {
            state.newFolders.add(folder.id());
            added = true;
        }
    }
    for (const LibraryDocument& document : self->repository_.documents()) {
        if (document.cloudEligible() && !state.documentRevisions.contains(document.id()) && !state.newDocuments.contains(document.id()) &&
            !remoteDocumentIds.contains(document.id())) {
            state.newDocuments.add(document.id());
            added = true;
        }
    }
    if (added) {
        co_await awaitWrite(self->persist());
        self->notify();
    }
}

QCoro::Task<LibraryAccountSync::FirstIssue> LibraryAccountSync::push(Self self)
{
    // Folders go up before the documents that live in them and are deleted after them. Each step
    // walks a snapshot of its set, so an id an earlier step moved into a later set is handled in
    // the same run.
    const struct {
        OrderedIdSet LibrarySyncState::*set;
        ItemStep step;
    } steps[] = {
        {&LibrarySyncState::newFolders, pushNewFolder},           {&LibrarySyncState::changedFolders, pushChangedFolder},
        {&LibrarySyncState::newDocuments, pushNewDocument},       {&LibrarySyncState::changedDocuments, pushChangedDocument},
        {&LibrarySyncState::deletedDocuments, pushDeletedDocument}, {&LibrarySyncState::deletedFolders, pushDeletedFolder},
    };
    std::exception_ptr firstIssue;
    std::exception_ptr stopped;
    try {
        for (const auto& step : steps) {
            const FirstIssue issue = co_await attemptItems(self, (self->state_.*step.set).ids(), step.step);
            if (!firstIssue) {
                firstIssue = issue.failure;
            }
        }
    } catch (...) {
        stopped = std::current_exception();
    }
    if (self->runWritten_ && self->mayAct()) {
        try {
            co_await self->signal_->publish();
        } catch (...) {
            // The other devices find the change at their next run anyway.
        }
    }
    if (stopped) {
        std::rethrow_exception(stopped);
    }
    co_return FirstIssue{firstIssue};
}

QCoro::Task<LibraryAccountSync::FirstIssue> LibraryAccountSync::attemptItems(Self self, QStringList ids, ItemStep step)
{
    std::exception_ptr firstIssue;
    for (const QString& id : ids) {
        self->checkActive();
        std::exception_ptr failure;
        try {
            co_await step(self, id);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            continue;
        }
        if (!isItemIssue(failure)) {
            std::rethrow_exception(failure);
        }
        // The item stays in its set and every later run tries it again.
        if (!firstIssue) {
            firstIssue = failure;
        }
        if (!self->runIssueName_) {
            self->runIssueName_ = self->itemName(id);
        }
    }
    co_return FirstIssue{firstIssue};
}

bool LibraryAccountSync::isItemIssue(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const LibraryUploadException&) {
        return true;
    } catch (const CloudLibraryException& e) {
        switch (e.issue()) {
        case CloudLibraryIssue::conflict:
        case CloudLibraryIssue::deleted:
        case CloudLibraryIssue::uploadLimit:
        case CloudLibraryIssue::notFound:
        case CloudLibraryIssue::invalidRemoteData:
        case CloudLibraryIssue::localFileUnavailable:
            return true;
        case CloudLibraryIssue::accountChanged:
        case CloudLibraryIssue::signedOut:
        case CloudLibraryIssue::network:
        case CloudLibraryIssue::remoteUnavailable:
        case CloudLibraryIssue::localDestinationExists:
            return false;
        }
        return false;
    } catch (...) {
        return false;
    }
}

QString LibraryAccountSync::itemName(const QString& id) const
{
    for (const LibraryDocument& document : repository_.documents()) {
        if (document.id() == id) {
            return document.name();
        }
    }
    for (const LibraryFolder& folder : repository_.folders()) {
        if (folder.id() == id) {
            return folder.name();
        }
    }
    return id;
}

bool LibraryAccountSync::hasDocument(const QString& id) const
{
    const QList<LibraryDocument> documents = repository_.documents();
    return std::any_of(documents.begin(), documents.end(), [&](const LibraryDocument& d) { return d.id() == id; });
}

bool LibraryAccountSync::hasFolder(const QString& id) const
{
    const QList<LibraryFolder> folders = repository_.folders();
    return std::any_of(folders.begin(), folders.end(), [&](const LibraryFolder& f) { return f.id() == id; });
}

// Every rule checks the account before its remote call and again after it, before it touches the
// state; "count before" is the item's change count read just before the call, so a change made
// while the call ran queues the item again instead of being lost.

QCoro::Task<> LibraryAccountSync::pushNewFolder(Self self, QString id)
{
    self->checkActive();
    LibrarySyncState& state = self->state_;
    if (!self->hasFolder(id)) {
        state.newFolders.remove(id);
        co_return;
    }
    const std::int64_t before = self->changeCountOf(id);
    const CloudLibraryFolder row = co_await self->gateway_.publishSavedFolder(id);
    self->runWritten_ = true;
    self->checkActive();
    state.folderRevisions[id] = row.revision();
    state.newFolders.remove(id);
    if (self->changeCountOf(id) != before) {
        // Removed while it went up: its row must go as well, or it would wait for an update that
        // can never be sent.
        if (self->hasFolder(id)) {
            state.changedFolders.add(id);
        } else {
            state.deletedFolders.add(id);
        }
    }
    co_await awaitWrite(self->persist());
}

QCoro::Task<> LibraryAccountSync::pushChangedFolder(Self self, QString id)
{
    self->checkActive();
    LibrarySyncState& state = self->state_;
    const auto known = state.folderRevisions.find(id);
    if (known == state.folderRevisions.end()) {
        co_return;
    }
    const std::int64_t before = self->changeCountOf(id);
    const CloudLibraryFolder row = co_await self->gateway_.updateSavedFolderMetadata(id, known->second);
    self->runWritten_ = true;
    self->checkActive();
    state.folderRevisions[id] = row.revision();
    if (self->changeCountOf(id) == before) {
        state.changedFolders.remove(id);
    }
    co_await awaitWrite(self->persist());
}

QCoro::Task<> LibraryAccountSync::pushNewDocument(Self self, QString id)
{
    self->checkActive();
    LibrarySyncState& state = self->state_;
    if (!self->hasDocument(id)) {
        state.newDocuments.remove(id);
        co_return;
    }
    const std::int64_t before = self->changeCountOf(id);
    const CloudLibraryDocument row = co_await self->gateway_.publishSavedDocument(id);
    self->runWritten_ = true;
    self->checkActive();
    state.documentRevisions[id] = row.revision();
    state.newDocuments.remove(id);
    state.changedDocuments.remove(id);
    if (self->changeCountOf(id) != before) {
        if (self->hasDocument(id)) {
            state.changedDocuments.add(id);
        } else {
            state.deletedDocuments.add(id);
        }
    }
    co_await awaitWrite(self->persist());
}

QCoro::Task<> LibraryAccountSync::pushChangedDocument(Self self, QString id)
{
    self->checkActive();
    LibrarySyncState& state = self->state_;
    const auto known = state.documentRevisions.find(id);
    if (known == state.documentRevisions.end()) {
        co_return;
    }
    if (!self->hasDocument(id)) {
        state.changedDocuments.remove(id);
        state.deletedDocuments.add(id);
        co_return;
    }
    const std::int64_t before = self->changeCountOf(id);
    const CloudLibraryDocument row = co_await self->gateway_.updateSavedDocumentMetadata(id, known->second);
    self->runWritten_ = true;
    self->checkActive();
    state.documentRevisions[id] = row.revision();
    if (self->changeCountOf(id) == before) {
        state.changedDocuments.remove(id);
    }
    co_await awaitWrite(self->persist());
}

// A deletion is sent only while the item is still waiting for it: one saved or created again
// since the step's snapshot is the changed step's. An item that comes back while its deletion
// runs is queued as changed, so that the next run brings its soft-deleted row back to life
// instead of leaving it deleted under a live local item.

QCoro::Task<> LibraryAccountSync::pushDeletedDocument(Self self, QString id)
{
    self->checkActive();
    LibrarySyncState& state = self->state_;
    const auto known = state.documentRevisions.find(id);
    if (known == state.documentRevisions.end() || !state.deletedDocuments.contains(id)) {
        co_return;
    }
    const std::int64_t before = self->changeCountOf(id);
    const CloudLibraryDocument row = co_await self->gateway_.markDocumentDeleted(id, known->second);
    self->runWritten_ = true;
    self->checkActive();
    // The soft-deleted row's revision stays known.
    state.documentRevisions[id] = row.revision();
    state.deletedDocuments.remove(id);
    if (self->changeCountOf(id) != before && self->hasDocument(id)) {
        state.changedDocuments.add(id);
    }
    co_await awaitWrite(self->persist());
}

QCoro::Task<> LibraryAccountSync::pushDeletedFolder(Self self, QString id)
{
    self->checkActive();
    LibrarySyncState& state = self->state_;
    const auto known = state.folderRevisions.find(id);
    if (known == state.folderRevisions.end() || !state.deletedFolders.contains(id)) {
        co_return;
    }
    const std::int64_t before = self->changeCountOf(id);
    const CloudLibraryFolder row = co_await self->gateway_.markEmptyFolderDeleted(id, known->second);
    self->runWritten_ = true;
    self->checkActive();
    state.folderRevisions[id] = row.revision();
    state.deletedFolders.remove(id);
    if (self->changeCountOf(id) != before && self->hasFolder(id)) {
        state.changedFolders.add(id);
    }
    co_await awaitWrite(self->persist());
}

} // namespace app
