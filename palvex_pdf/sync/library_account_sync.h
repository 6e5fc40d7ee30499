#pragma once

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/serial_queue.h"
#include "palvex_pdf/core/timer_source.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/sync/library_realtime_signal.h"
#include "palvex_pdf/sync/library_sync_journal.h"
#include "palvex_pdf/sync/library_sync_state.h"
#include "palvex_pdf/sync/velmora_library_sync_service.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app {

// The engine that mirrors the local library of one signed-in account to that account's cloud rows
// and PDF bucket. It remembers the last known cloud revision of every folder and document and the
// local changes still to send, in a crash-safe state file per owner
// ("account-library-sync/<hex SHA-256 of the owner id>.json" below the library root) plus an
// append-only journal (".pending") for changes it could not put into the state file yet.
//
// Every user or WebDAV change of the library reaches the engine through the repository's journal
// hook, which the repository awaits before anyone else hears of the change: when the hook
// completes, the change is on disk, in the state file or in the journal. A sync run lists the
// cloud, queues what it has never tracked and pushes the pending sets one item at a time, the
// state written after every item, so a crash loses at most the item in flight.
//
// Created shared (its steps keep it alive while they run); `dispose` ends it for good, after
// which every step still in flight stops at its next account check and nothing is announced.
class LibraryAccountSync : public QObject, public std::enable_shared_from_this<LibraryAccountSync> {
    Q_OBJECT

public:
    using IsActive = std::function<bool()>;

    static constexpr std::chrono::milliseconds debounceDelay{600};
    static constexpr std::chrono::milliseconds defaultFollowUpDelay{15000};

    // Test seams: how the blocking steps of a state write and of a journal append run.
    struct FileSteps {
        std::function<QCoro::Task<>(DurableFile::Step, std::function<void()>)> stateStep;
        LibrarySyncJournal::StepRunner journalStep;
    };

    // `gateway`'s service must outlive the engine; `isActive` tells whether the bound account is
    // still the current one of both the account service and the backend client.
    static std::shared_ptr<LibraryAccountSync> create(VelmoraLibraryCloudGateway gateway, QString ownerId, IsActive isActive,
                                                      std::unique_ptr<LibraryRealtimeSignal> signal, DocumentRepository& repository,
                                                      TimerSource& timers = TimerSource::system());
    ~LibraryAccountSync() override;

    // Loads the state, replays the journal, begins the realtime signal and the follow-up runs,
    // and runs the first sync. Does nothing while started, starting or disposed. Never throws:
    // a failure lands in lastError and the engine stays not started (changes keep going to the
    // journal; a later start replays them).
    QCoro::Task<> start();
    // Ends the engine for good: the journal hook is taken back (only while it is still this
    // engine's), the timers and the signal stop, and nothing is announced any more. Steps already
    // under way may keep the object alive after its owner let go, even after the library is
    // gone; the destructor of a disposed engine leaves the library alone.
    void dispose();

    // Runs one sync now, or, while one runs, asks for one more after it. Never throws: the
    // outcome lands in lastError and lastIssueName.
    QCoro::Task<> syncNow();
    // The application came back to the foreground: follow-ups rescheduled and a sync now.
    QCoro::Task<> onResumed();
    // The application left the foreground: the follow-up runs are not wanted any more.
    void cancelFollowUps();

    // Throws CloudLibraryException(accountChanged) unless the engine may still act for its owner;
    // the check the library runs before it commits an import or removal for the engine.
    void checkActive() const;

    [[nodiscard]] const QString& ownerId() const { return ownerId_; }
    [[nodiscard]] bool started() const { return started_; }
    [[nodiscard]] bool syncing() const { return syncing_; }
    [[nodiscard]] bool disposed() const { return disposed_; }
    // The failure (or first item issue) of the last start, record or run; none after a clean run.
    [[nodiscard]] std::exception_ptr lastError() const { return lastError_; }
    // The name of the item behind the first item issue of the last run, as the user sees it.
    [[nodiscard]] const std::optional<QString>& lastIssueName() const { return lastIssueName_; }
    [[nodiscard]] qsizetype pendingCount() const { return state_.pendingCount(); }
    [[nodiscard]] const LibrarySyncState& state() const { return state_; }
    [[nodiscard]] QString stateFilePath() const;
    [[nodiscard]] const QString& journalPath() const { return journal_.path(); }

    void setFollowUpDelay(std::chrono::milliseconds delay) { followUpDelay_ = delay; }
    void setFileSteps(FileSteps steps) { fileSteps_ = std::move(steps); }

signals:
    // Started, syncing, lastError, lastIssueName or the pending count changed.
    void changed();

private:
    using Self = std::shared_ptr<LibraryAccountSync>;
    using Shared = std::shared_ptr<QCoro::Task<>>;
    // One item rule of the push.
    using ItemStep = QCoro::Task<> (*)(Self, QString);

    // The first item issue of a step or of the push, if any (a coroutine cannot return an
    // exception_ptr as such).
    struct FirstIssue {
        std::exception_ptr failure;
    };
    // What a pull hands the rest of the run: its first item issue and the id of every listed row,
    // live or soft-deleted.
    struct Listing {
        std::exception_ptr issue;
        QSet<QString> documentIds;
        QSet<QString> folderIds;
    };
    // Working data of one pull.
    struct PullWork;

    LibraryAccountSync(VelmoraLibraryCloudGateway gateway, QString ownerId, IsActive isActive, std::unique_ptr<LibraryRealtimeSignal> signal,
                       DocumentRepository& repository, TimerSource& timers);

    void notify();
    // Awaits a write that other callers may await as well.
    static QCoro::Task<> awaitWrite(Shared write);
    // A callback that runs a sync while the engine still exists, without waiting for it.
    std::function<void()> syncLater();
    std::shared_ptr<const DocumentRepository::JournalHook> journalHook();
    [[nodiscard]] bool mayAct() const;

    // State and journal.
    void applyChange(const LibraryChange& change);
    // Takes the state as it is now, with the next generation, and writes it after every write
    // asked for earlier; the returned write is also the one a run waits for first.
    Shared persist();
    QCoro::Task<> appendPending(LibraryChange change);
    static QCoro::Task<> recordDurably(Self self, LibraryChange change);
    // Weak: the engine keeps its last write, so a strong parameter would make it own itself.
    static QCoro::Task<> writeState(std::weak_ptr<LibraryAccountSync> weak, QByteArray json);
    static QCoro::Task<> startFlow(Self self);
    static QCoro::Task<> replayJournal(Self self);
    void openStartGate();

    // Runs.
    static QCoro::Task<> syncFlow(Self self);
    void ensureRemoteChanges();
    void scheduleFollowUps();
    void restartDebounce();
    static QCoro::Task<Listing> pull(Self self);
    // Folds one row's outcome into the pull: an item issue is remembered, anything else passed on.
    void notePullIssue(std::exception_ptr failure, PullWork& work, const QString& rowName);
    static QCoro::Task<> addCloudFolder(Self self, PullWork& work, QString id);
    static QCoro::Task<> pullFolder(Self self, PullWork& work, CloudLibraryFolder row);
    // The folders the cloud deleted that the pull kept: gone when emptied since, else sent back.
    static QCoro::Task<> settleKeptFolders(Self self, PullWork& work);
    static QCoro::Task<> pullDocument(Self self, PullWork& work, CloudLibraryDocument row);
    static QCoro::Task<> pullLiveDocument(Self self, PullWork& work, CloudLibraryDocument row, std::optional<LibraryDocument> local);
    static QCoro::Task<> pullDeletedDocument(Self self, CloudLibraryDocument row, std::optional<LibraryDocument> local);
    static QCoro::Task<> downloadDocument(Self self, CloudLibraryDocument row);
    // The stored PDF of a local document must be the row's bytes, else localFileUnavailable.
    QCoro::Task<> verifyLocalCopy(LibraryDocument local, CloudLibraryDocument row) const;
    static QCoro::Task<> queueUntrackedLibrary(Self self, QSet<QString> remoteDocumentIds, QSet<QString> remoteFolderIds);
    static QCoro::Task<FirstIssue> push(Self self);
    static QCoro::Task<FirstIssue> attemptItems(Self self, QStringList ids, ItemStep step);
    static bool isItemIssue(const std::exception_ptr& failure);
    [[nodiscard]] QString itemName(const QString& id) const;
    [[nodiscard]] bool hasDocument(const QString& id) const;
    [[nodiscard]] bool hasFolder(const QString& id) const;
    [[nodiscard]] std::int64_t changeCountOf(const QString& id) const { return changeCounts_.value(id, 0); }

    static QCoro::Task<> pushNewFolder(Self self, QString id);
    static QCoro::Task<> pushChangedFolder(Self self, QString id);
    static QCoro::Task<> pushNewDocument(Self self, QString id);
    static QCoro::Task<> pushChangedDocument(Self self, QString id);
    static QCoro::Task<> pushDeletedDocument(Self self, QString id);
    static QCoro::Task<> pushDeletedFolder(Self self, QString id);

    DocumentRepository& repository_;
    QString ownerId_;
    VelmoraLibraryCloudGateway gateway_;
    std::chrono::milliseconds followUpDelay_ = defaultFollowUpDelay;
    IsActive isActive_;
    std::unique_ptr<LibraryRealtimeSignal> signal_;
    TimerSource& timers_;
    LibrarySyncState state_;
    // Changes applied per id since the engine was created; lets a push step see that its item
    // changed while the remote call ran. Never persisted.
    QHash<QString, std::int64_t> changeCounts_;
    std::shared_ptr<const DocumentRepository::JournalHook> journalHook_;
    std::vector<std::unique_ptr<TimerHandle>> followUpTimers_;
    std::unique_ptr<TimerHandle> debounceTimer_;
    LibrarySyncJournal journal_;
    SerialQueue stateWrites_;
    SerialQueue journalWrites_;
    Shared lastPersist_;
    // Held while start replays the journal; hooks wait for their turn at it.
    SerialQueue startGate_;
    std::optional<SerialQueue::Turn> replayTurn_;
    bool started_ = false;
    bool starting_ = false;
    bool syncing_ = false;
    bool syncAgain_ = false;
    bool disposed_ = false;
    bool folderMade_ = false;
    // Set as soon as one remote write of the run in progress succeeded.
    bool runWritten_ = false;
    std::exception_ptr lastError_;
    std::optional<QString> lastIssueName_;
    std::optional<QString> runIssueName_;
    FileSteps fileSteps_;
};

} // namespace app
