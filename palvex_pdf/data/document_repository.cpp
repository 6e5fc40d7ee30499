/*
 * Keeps the library's documents and folders in memory, writes changes to the index file and
 * decides whether the signed-in account may see them. Two sets of lists are held: written_ is what
 * the index on disk says, and lists_ is what the readers get, which adds the edits still waiting
 * for their write. An edit goes through writeEdit, which queues on indexWrites_, and publish then
 * journals the change and signals it. Account changes renew the access token and emit changed, and
 * the readers return nothing while the library is closed.
 */
#include "palvex_pdf/data/document_repository.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_index.h"
#include "palvex_pdf/data/library_messages.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <atomic>

namespace app {
namespace {

Q_LOGGING_CATEGORY(lcLibraryRepository, "velmora.library.repository")

// Tokens are unique across repositories, so a proof can never match another repository's.
DocumentRepository::AccessToken freshToken()
{
    // Counting up before returning makes 1 the first token, so 0 is never handed out.
    static std::atomic<DocumentRepository::AccessToken> counter{0};
    return ++counter;
}

// Newest first; the id breaks ties so that the order is total and repeatable.
bool openedLater(const LibraryDocument& a, const LibraryDocument& b)
{
    const auto order = a.lastOpenedAt().compareTo(b.lastOpenedAt());
    if (order != 0) {
        return order > 0;
    }
    return a.id() < b.id();
}

// An empty private file: its presence is all it says.
void createOwnerMarker(const QString& path)
{
    try {
        DurableFile::createExclusive(path, QByteArrayView());
    } catch (const FileSystemException& error) {
        // A marker that already exists is as good as a new one, so recording the owner can be
        // repeated.
        if (error.osErrno() != EEXIST) {
            throw;
        }
    }
}

} // namespace

DocumentRepository::DocumentRepository(QString rootDirectory, Validator validator, QObject* parent)
    : QObject(parent), indexFile_(std::move(rootDirectory), work_), validator_(std::move(validator)), indexWrites_(this), importCommits_(this),
      repositoryToken_(freshToken()), accessToken_(freshToken())
{
}

DocumentRepository::~DocumentRepository() = default;

// Without an account requirement the library is open. With one, an unreadable owner closes it, and
// a known owner opens it only to that account, so signing out closes it too. A library without an
// owner stays open until someone claims it.
bool DocumentRepository::isAccessible() const
{
    if (!requiresAccount_) {
        return true;
    }
    if (ownerUnreadable_) {
        return false;
    }
    if (ownerId_) {
        return activeAccountId_ == ownerId_;
    }
    return true;
}

QList<LibraryDocument> DocumentRepository::documents() const
{
    if (!isAccessible()) {
        return {};
    }
    // Sorts a copy, so the order in lists_ stays that of the edits.
    QList<LibraryDocument> sorted = lists_.documents;
    std::stable_sort(sorted.begin(), sorted.end(), openedLater);
    return sorted;
}

QList<LibraryFolder> DocumentRepository::folders() const
{
    if (!isAccessible()) {
        return {};
    }
    return lists_.folders;
}

std::optional<LibraryDocument> DocumentRepository::findDocument(const QString& id) const
{
    // For the caller, a closed library looks the same as an unknown id.
    const qsizetype at = isAccessible() ? indexOfDocument(id) : -1;
    return at < 0 ? std::nullopt : std::optional<LibraryDocument>(lists_.documents.at(at));
}

std::optional<LibraryFolder> DocumentRepository::findFolder(const QString& id) const
{
    const qsizetype at = isAccessible() ? indexOfFolder(id) : -1;
    return at < 0 ? std::nullopt : std::optional<LibraryFolder>(lists_.folders.at(at));
}

bool DocumentRepository::hasContent() const
{
    return isAccessible() && (!lists_.documents.isEmpty() || !lists_.folders.isEmpty());
}

bool DocumentRepository::canSyncFor(const QString& ownerId) const
{
    if (!isAccessible()) {
        return false;
    }
    if (!requiresAccount_) {
        return true;
    }
    // Stricter than isAccessible: a library without an owner may be read but not synced, because
    // an empty owner equals no id.
    return ownerId_ == ownerId && activeAccountId_ == ownerId;
}

QString DocumentRepository::documentPath(const LibraryDocument& document) const
{
    requireAccountAccess();
    return pathOfDocumentId(document.id());
}

QString DocumentRepository::pathOfDocumentId(const QString& id) const { return indexFile_.documentDirectory() + QLatin1Char('/') + id + QStringLiteral(".pdf"); }

QString DocumentRepository::stagedRemovalPath(const QString& id) const
{
    // For id "7" this is ".delete-7.pdf", in the same directory as "7.pdf".
    return indexFile_.documentDirectory() + QStringLiteral("/.delete-") + id + QStringLiteral(".pdf");
}

void DocumentRepository::configureAccountAccess(bool requiresAccount, std::optional<QString> ownerId, bool ownerUnreadable)
{
    // Repeating the same settings must not renew the token, which would invalidate proofs still in
    // use.
    if (requiresAccount == requiresAccount_ && ownerId == ownerId_ && ownerUnreadable == ownerUnreadable_) {
        return;
    }
    requiresAccount_ = requiresAccount;
    ownerId_ = std::move(ownerId);
    ownerUnreadable_ = ownerUnreadable;
    renewAccessToken();
    markOwnerRecorded();
    emit changed();
}

void DocumentRepository::setActiveAccountId(std::optional<QString> id)
{
    // The same id again leaves the generation alone, so running operations keep their
    // AccountGenerationGuard.
    if (id == activeAccountId_) {
        return;
    }
    // The first account to sign in claims an unowned library, in memory only: the durable claim
    // belongs to the account layer's owner guard.
    if (requiresAccount_ && !ownerUnreadable_ && !ownerId_ && id) {
        ownerId_ = id;
        markOwnerRecorded();
    }
    activeAccountId_ = std::move(id);
    // Signing out and in again as the same account adds 2, so work begun before it is still
    // recognised as outdated. The token and generation change before the signal, so listeners see
    // the new state.
    ++accountGeneration_;
    renewAccessToken();
    emit changed();
}

void DocumentRepository::renewAccessToken() { accessToken_ = freshToken(); }

void DocumentRepository::markOwnerRecorded()
{
    if (!ownerId_ || ownerMarked_) {
        return;
    }
    // Not awaited: the account change takes effect whether or not the marker gets written.
    recordOwnerInBackground(this);
}

QCoro::Task<> DocumentRepository::recordOwnerInBackground(QPointer<DocumentRepository> self)
{
    try {
        co_await self->recordOwner();
    } catch (const std::exception& error) {
        // The owner guard's check reports it to the sign-in and tries again.
        qCWarning(lcLibraryRepository) << "could not mark that the library has an owner:" << error.what();
    }
}

QCoro::Task<> DocumentRepository::recordOwner()
{
    if (ownerMarked_) {
        co_return;
    }
    // The repository may be destroyed during the wait, so the member is touched only while the
    // pointer is still set.
    const QPointer<DocumentRepository> self(this);
    co_await runInBackground(createOwnerMarker, ownerMarkerPath());
    if (self) {
        self->ownerMarked_ = true;
    }
}

void DocumentRepository::requireAccountAccess() const
{
    if (!isAccessible()) {
        throw StateError(library_messages::signInRequired());
    }
    if (transferFinishing_) {
        throw StateError(library_messages::transferFinishing());
    }
}

void DocumentRepository::requireFolder(const std::optional<QString>& folderId) const
{
    requireAccountAccess();
    // A missing folder id passes, as it names no folder to look up.
    if (folderId && indexOfFolder(*folderId) < 0) {
        throw ArgumentError(QStringLiteral("folderId"), library_messages::folderNotFound(), *folderId);
    }
}

QCoro::Task<DocumentRepository::CommittedWrite> DocumentRepository::save(LibraryEdit edit, BeforeCommit beforeCommit, OnCommitted onCommitted)
{
    if (transferFinishing_) {
        throw StateError(library_messages::transferFinishing());
    }
    CommittedWrite written = co_await writeEdit(std::move(edit), true, std::move(beforeCommit), std::move(onCommitted));
    co_return written;
}

// With showNow the edit appears in lists_ at once, before the first wait, and is taken back if the
// write fails; otherwise it appears only on commit. The edit runs several times on different
// lists: for display, for the write and in rebuildShownLists. It must therefore work only from the
// lists it is given and be repeatable.
QCoro::Task<DocumentRepository::CommittedWrite> DocumentRepository::writeEdit(LibraryEdit edit, bool showNow, BeforeCommit beforeCommit,
                                                                              OnCommitted onCommitted)
{
    if (showNow) {
        // Works on a copy: if the edit throws, lists_ is untouched and nothing has been queued.
        LibraryLists shown = lists_;
        edit(shown);
        lists_ = std::move(shown);
    }
    const std::uint64_t serial = nextEditSerial_++;
    // Registered before waiting for the turn, so that a rebuild caused by another write keeps this
    // edit visible.
    waitingEdits_.push_back({serial, edit, showNow});
    const auto withdraw = [this, serial] {
        waitingEdits_.remove_if([serial](const WaitingEdit& waiting) { return waiting.serial == serial; });
    };

    std::optional<CommittedWrite> committed;
    std::exception_ptr failure;
    try {
        // Held until the try block ends, so no other write changes written_ between the copy below
        // and the commit.
        const SerialQueue::Turn turn = co_await indexWrites_.enter();
        // Built now, from what the earlier writes left on disk: a change whose own write has not
        // come yet (and may still fail) never rides along with this one.
        CommittedWrite write{written_, written_};
        edit(write.after);
        // An edit that breaks the lists' rules fails here, before its text reaches the file.
        write.after.requireConsistent();
        QByteArray text = LibraryIndex::text(write.after.documents, write.after.folders);
        // Sets written_ before the rebuild, which starts from it. Once this has run, the change
        // counts as made.
        const OnCommitted commit = [&] {
            written_ = write.after;
            withdraw();
            committed = write;
            if (!showNow) {
                rebuildShownLists();
            }
            if (onCommitted) {
                onCommitted();
            }
        };
        co_await indexFile_.write(std::move(text), std::move(beforeCommit), commit);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A failure after the commit still reaches the caller, but the change stays, since the
        // index already holds it. Only an earlier failure takes the edit back.
        if (!committed) {
            withdraw();
            rebuildShownLists();
        }
        std::rethrow_exception(failure);
    }
    co_return std::move(*committed);
}

QCoro::Task<> DocumentRepository::waitForQueuedWrites()
{
    // The turn is given back as soon as it is obtained; waiting for it is the whole purpose.
    const SerialQueue::Turn turn = co_await indexWrites_.enter();
}

void DocumentRepository::rebuildShownLists()
{
    // Replays the shown edits in their order over the written state. If adding a folder failed, a
    // waiting edit that moves a document into it may throw here; it is then left out of the
    // display but stays queued, and its own write decides its fate.
    LibraryLists shown = written_;
    for (const WaitingEdit& waiting : waitingEdits_) {
        if (!waiting.shown) {
            continue;
        }
        // A fresh copy for each edit, so one that throws halfway leaves no trace in the result.
        LibraryLists attempt = shown;
        try {
            waiting.edit(attempt);
            shown = std::move(attempt);
        } catch (const std::exception&) {
        }
    }
    lists_ = std::move(shown);
}

// Meant for after the commit. The signals wait for the journal, so listeners hear of a change only
// once its journalling has ended, well or badly.
QCoro::Task<> DocumentRepository::publish(LibraryChangeKind kind, QString id, LibraryChangeOrigin origin, std::shared_ptr<const JournalHook> journal,
                                          OnJournalError onJournalError)
{
    const LibraryChange change(kind, std::move(id), origin);
    // The hook may be absent as a null pointer or an empty function; both skip the journal and go
    // straight to the signals.
    if (isJournalledOrigin(origin) && journal && *journal) {
        std::exception_ptr journalFailure;
        try {
            co_await (*journal)(change);
        } catch (...) {
            journalFailure = std::current_exception();
        }
        // The change is already on disk: a journal failure is reported, never allowed to undo it.
        if (journalFailure && onJournalError) {
            onJournalError(journalFailure);
        }
    }
    emit changed();
    emit changes(change);
}

} // namespace app
