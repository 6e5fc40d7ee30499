#include "palvex_pdf/data/document_repository.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_index.h"
#include "palvex_pdf/data/library_messages.h"

#include <algorithm>
#include <atomic>

namespace app {
namespace {

// Tokens are unique across repositories, so a proof can never match another repository's.
DocumentRepository::AccessToken freshToken()
{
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

} // namespace

DocumentRepository::DocumentRepository(QString rootDirectory, Validator validator, QObject* parent)
    : QObject(parent), indexFile_(std::move(rootDirectory), work_), validator_(std::move(validator)), indexWrites_(this), importCommits_(this),
      repositoryToken_(freshToken()), accessToken_(freshToken())
{
}

DocumentRepository::~DocumentRepository() = default;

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
    QList<LibraryDocument> sorted = documents_;
    std::stable_sort(sorted.begin(), sorted.end(), openedLater);
    return sorted;
}

QList<LibraryFolder> DocumentRepository::folders() const
{
    if (!isAccessible()) {
        return {};
    }
    return folders_;
}

bool DocumentRepository::canSyncFor(const QString& ownerId) const
{
    if (!isAccessible()) {
        return false;
    }
    if (!requiresAccount_) {
        return true;
    }
    return ownerId_ == ownerId && activeAccountId_ == ownerId;
}

QString DocumentRepository::documentPath(const LibraryDocument& document) const
{
    requireAccountAccess();
    return pathOfDocumentId(document.id());
}

QString DocumentRepository::pathOfDocumentId(const QString& id) const { return indexFile_.documentDirectory() + QLatin1Char('/') + id + QStringLiteral(".pdf"); }

void DocumentRepository::configureAccountAccess(bool requiresAccount, std::optional<QString> ownerId, bool ownerUnreadable)
{
    if (requiresAccount == requiresAccount_ && ownerId == ownerId_ && ownerUnreadable == ownerUnreadable_) {
        return;
    }
    requiresAccount_ = requiresAccount;
    ownerId_ = std::move(ownerId);
    ownerUnreadable_ = ownerUnreadable;
    renewAccessToken();
    emit changed();
}

void DocumentRepository::setActiveAccountId(std::optional<QString> id)
{
    if (id == activeAccountId_) {
        return;
    }
    // The first account to sign in claims an unowned library, in memory only: the durable claim
    // belongs to the account layer's owner guard.
    if (requiresAccount_ && !ownerUnreadable_ && !ownerId_ && id) {
        ownerId_ = id;
    }
    activeAccountId_ = std::move(id);
    ++accountGeneration_;
    renewAccessToken();
    emit changed();
}

void DocumentRepository::renewAccessToken() { accessToken_ = freshToken(); }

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
    if (folderId && indexOfFolder(*folderId) < 0) {
        throw ArgumentError(QStringLiteral("folderId"), library_messages::folderNotFound(), *folderId);
    }
}

qsizetype DocumentRepository::indexOfDocument(const QString& id) const
{
    const auto it = std::find_if(documents_.cbegin(), documents_.cend(), [&](const LibraryDocument& d) { return d.id() == id; });
    return it == documents_.cend() ? -1 : it - documents_.cbegin();
}

qsizetype DocumentRepository::indexOfFolder(const QString& id) const
{
    const auto it = std::find_if(folders_.cbegin(), folders_.cend(), [&](const LibraryFolder& f) { return f.id() == id; });
    return it == folders_.cend() ? -1 : it - folders_.cbegin();
}

QCoro::Task<> DocumentRepository::save(BeforeCommit beforeCommit, OnCommitted onCommitted)
{
    if (transferFinishing_) {
        throw StateError(library_messages::transferFinishing());
    }
    // The text is taken now, so writes land in the order of the calls with the lists each call saw.
    QByteArray text = LibraryIndex::text(documents_, folders_);
    const SerialQueue::Turn turn = co_await indexWrites_.enter();
    co_await indexFile_.write(std::move(text), std::move(beforeCommit), std::move(onCommitted));
}

QCoro::Task<> DocumentRepository::saveOrUndo(std::function<void()> undo)
{
    std::exception_ptr failure;
    try {
        co_await save();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        undo();
        std::rethrow_exception(failure);
    }
}

void DocumentRepository::replaceListed(const LibraryDocument& record)
{
    const qsizetype at = indexOfDocument(record.id());
    if (at >= 0) {
        documents_[at] = record;
    }
}

void DocumentRepository::replaceListed(const LibraryFolder& record)
{
    const qsizetype at = indexOfFolder(record.id());
    if (at >= 0) {
        folders_[at] = record;
    }
}

QCoro::Task<> DocumentRepository::saveReplacing(LibraryDocument before, LibraryDocument updated)
{
    replaceListed(updated);
    const auto undo = [this, before] { replaceListed(before); };
    co_await saveOrUndo(undo);
}

QCoro::Task<> DocumentRepository::saveReplacing(LibraryFolder before, LibraryFolder updated)
{
    replaceListed(updated);
    const auto undo = [this, before] { replaceListed(before); };
    co_await saveOrUndo(undo);
}

QCoro::Task<> DocumentRepository::publish(LibraryChangeKind kind, QString id, LibraryChangeOrigin origin, std::shared_ptr<const JournalHook> journal,
                                          OnJournalError onJournalError)
{
    const LibraryChange change(kind, std::move(id), origin);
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
