#include "palvex_pdf/sync/library_account_sync.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/sha256.h"

#include <QFileInfo>

namespace app {
namespace {

QCoro::Task<> nothingToRecord() { co_return; }

// The state folder, created with its parents when missing; the new entry in the library root is
// flushed, so a state file written into it survives a power loss.
void makeStateFolder(const QString& folder)
{
    if (posix::status(folder).isDirectory()) {
        return;
    }
    posix::makeFolders(folder);
    DurableFile::syncFolder(QFileInfo(folder).absolutePath());
}

const QString pendingSuffix = QStringLiteral(".pending");

QString stateFileOf(const DocumentRepository& repository, const QString& ownerId)
{
    return repository.rootDirectory() + QStringLiteral("/account-library-sync/") + LibrarySyncState::fileName(ownerId);
}

} // namespace

std::shared_ptr<LibraryAccountSync> LibraryAccountSync::create(VelmoraLibraryCloudGateway gateway, QString ownerId, IsActive isActive,
                                                               std::unique_ptr<LibraryRealtimeSignal> signal, DocumentRepository& repository,
                                                               TimerSource& timers)
{
    return std::shared_ptr<LibraryAccountSync>(
        new LibraryAccountSync(gateway, std::move(ownerId), std::move(isActive), std::move(signal), repository, timers));
}

LibraryAccountSync::LibraryAccountSync(VelmoraLibraryCloudGateway gateway, QString ownerId, IsActive isActive,
                                       std::unique_ptr<LibraryRealtimeSignal> signal, DocumentRepository& repository, TimerSource& timers)
    : repository_(repository), ownerId_(std::move(ownerId)), gateway_(gateway), isActive_(std::move(isActive)), signal_(std::move(signal)),
      timers_(timers), journal_(stateFileOf(repository, ownerId_) + pendingSuffix), stateWrites_(this), journalWrites_(this), startGate_(this)
{
}

LibraryAccountSync::~LibraryAccountSync()
{
    // A disposed engine took its hook back already, and its last steps may keep it alive after
    // the library it was given is gone: only an engine never disposed looks at the library here.
    if (!disposed_ && journalHook_ && repository_.journalHook() == journalHook_) {
        repository_.setJournalHook(nullptr);
    }
}

QString LibraryAccountSync::stateFilePath() const
{
    // Taken from the journal, whose path is fixed when the engine is made: a disposed engine's
    // start or last write may still reach for it after the library it was given is gone.
    return journal_.path().chopped(pendingSuffix.size());
}

QCoro::Task<> LibraryAccountSync::awaitWrite(Shared write)
{
    if (write) {
        co_await *write;
    }
}

void LibraryAccountSync::notify()
{
    if (!disposed_) {
        emit changed();
    }
}

bool LibraryAccountSync::mayAct() const { return !disposed_ && repository_.canSyncFor(ownerId_) && isActive_(); }

void LibraryAccountSync::checkActive() const
{
    if (!mayAct()) {
        throw CloudLibraryException(CloudLibraryIssue::accountChanged);
    }
}

std::shared_ptr<const DocumentRepository::JournalHook> LibraryAccountSync::journalHook()
{
    if (!journalHook_) {
        // Weak, or the engine would own itself through its own hook; it takes the hook back when it
        // goes.
        journalHook_ = std::make_shared<const DocumentRepository::JournalHook>(
            [weak = weak_from_this()](LibraryChange change) -> QCoro::Task<> {
                if (const Self self = weak.lock()) {
                    return recordDurably(self, std::move(change));
                }
                return nothingToRecord();
            });
    }
    return journalHook_;
}

void LibraryAccountSync::applyChange(const LibraryChange& change)
{
    ++changeCounts_[change.id()];
    state_.apply(change.kind(), change.id());
}

LibraryAccountSync::Shared LibraryAccountSync::persist()
{
    ++state_.generation;
    lastPersist_ = std::make_shared<QCoro::Task<>>(writeState(weak_from_this(), state_.encode(ownerId_)));
    return lastPersist_;
}

QCoro::Task<> LibraryAccountSync::writeState(std::weak_ptr<LibraryAccountSync> weak, QByteArray json)
{
    // Called only by a live engine, which this keeps alive until the write ends.
    const Self self = weak.lock();
    // Entered before the first suspension, so writes keep the order of their persist calls; the
    // turn passes on whether this write succeeds or not.
    SerialQueue::Turn turn = co_await self->stateWrites_.enter();
    const QString path = self->stateFilePath();
    if (!self->folderMade_) {
        QCoro::Task<> made = runInBackground(makeStateFolder, QFileInfo(path).absolutePath());
        co_await std::move(made);
        self->folderMade_ = true;
    }
    DurableFile::Hooks hooks;
    hooks.runStep = self->fileSteps_.stateStep;
    QCoro::Task<> written = DurableFile::replaceAsync(path, std::move(json), std::move(hooks));
    co_await std::move(written);
}

QCoro::Task<> LibraryAccountSync::appendPending(LibraryChange change)
{
    const QByteArray line = LibrarySyncJournal::line(change, DateTime::nowUtc().microsecondsSinceEpoch());
    SerialQueue::Turn turn = co_await journalWrites_.enter();
    QCoro::Task<> appended = journal_.append(line, fileSteps_.journalStep);
    co_await std::move(appended);
}

QCoro::Task<> LibraryAccountSync::recordDurably(Self self, LibraryChange change)
{
    if (!isJournalledOrigin(change.origin())) {
        co_return;
    }
    if (self->startGate_.busy()) {
        SerialQueue::Turn replayed = co_await self->startGate_.enter();
    }
    std::exception_ptr writeFailure;
    if (self->started_ && !self->disposed_) {
        self->applyChange(change);
        try {
            co_await awaitWrite(self->persist());
            self->restartDebounce();
            self->notify();
            co_return;
        } catch (...) {
            writeFailure = std::current_exception();
        }
    }
    std::exception_ptr appendFailure;
    try {
        co_await self->appendPending(change);
    } catch (...) {
        appendFailure = std::current_exception();
    }
    if (appendFailure) {
        self->lastError_ = appendFailure;
        self->notify();
        std::rethrow_exception(appendFailure);
    }
    if (writeFailure) {
        // The change is safe in the journal, which the next start replays.
        self->lastError_ = writeFailure;
        self->notify();
    }
}

QCoro::Task<> LibraryAccountSync::start() { return startFlow(shared_from_this()); }

QCoro::Task<> LibraryAccountSync::startFlow(Self self)
{
    if (self->started_ || self->starting_ || self->disposed_) {
        co_return;
    }
    self->starting_ = true;
    self->repository_.setJournalHook(self->journalHook());
    std::exception_ptr failure;
    try {
        std::optional<LibrarySyncState> loaded =
            co_await runInBackground(&LibrarySyncState::loadBest, self->stateFilePath(), self->ownerId_);
        if (loaded) {
            self->state_ = std::move(*loaded);
        }
        if (!self->disposed_) {
            self->replayTurn_.emplace(co_await self->startGate_.enter());
            // Every append begun before the gate is on disk before the journal is read.
            {
                SerialQueue::Turn drained = co_await self->journalWrites_.enter();
            }
            co_await replayJournal(self);
            co_await awaitWrite(self->persist());
            QCoro::Task<> removed = runInBackground(&posix::removeFile, self->journalPath());
            co_await std::move(removed);
            if (!self->disposed_) {
                self->started_ = true;
                self->openStartGate();
                self->ensureRemoteChanges();
                self->scheduleFollowUps();
                self->notify();
                co_await self->syncNow();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        self->lastError_ = failure;
        self->notify();
    }
    self->openStartGate();
    self->starting_ = false;
}

void LibraryAccountSync::openStartGate() { replayTurn_.reset(); }

QCoro::Task<> LibraryAccountSync::replayJournal(Self self)
{
    const std::optional<QByteArray> text = co_await runInBackground(&LibrarySyncJournal::read, self->journalPath());
    if (!text) {
        co_return;
    }
    const QString hash = Sha256::hexOf(*text);
    if (hash == self->state_.replayedPendingHash) {
        // Replayed already, before an interruption kept start from deleting it.
        co_return;
    }
    // Parsed whole before anything is applied: a bad line leaves the state as it was.
    const QList<LibraryChange> changes = LibrarySyncJournal::parse(*text);
    for (const LibraryChange& change : changes) {
        self->applyChange(change);
    }
    self->state_.replayedPendingHash = hash;
}

void LibraryAccountSync::dispose()
{
    if (disposed_) {
        return;
    }
    disposed_ = true;
    if (journalHook_ && repository_.journalHook() == journalHook_) {
        repository_.setJournalHook(nullptr);
    }
    cancelFollowUps();
    debounceTimer_.reset();
    signal_->stop();
}

} // namespace app
