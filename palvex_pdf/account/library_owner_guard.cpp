#include "palvex_pdf/account/library_owner_guard.h"

#include "palvex_pdf/account/library_owner_store.h"

namespace app {

LibraryOwnerGuard::LibraryOwnerGuard(LibraryOwnerStore& store, RecordOwner recordOwner, QObject* parent)
    : QObject(parent), store_(store), recordOwner_(std::move(recordOwner)), checks_(this)
{
}

QCoro::Task<> LibraryOwnerGuard::allowVerifiedUser(QString userId)
{
    if (userId.trimmed().isEmpty()) {
        throw LibraryOwnerUnavailable();
    }
    const SerialQueue::Turn turn = co_await checks_.enter();
    co_await check(userId);
    if (recordOwner_) {
        try {
            co_await recordOwner_();
        } catch (...) {
            // An owner the library does not record would be forgotten by a start without the
            // keyring: the binding has failed, and the next sign-in tries again.
            throw LibraryOwnerUnavailable();
        }
    }
}

QCoro::Task<> LibraryOwnerGuard::check(const QString& userId)
{
    std::optional<QString> owner;
    try {
        owner = co_await store_.readOwnerId();
        if (!owner) {
            co_await store_.writeOwnerId(userId);
            owner = co_await store_.readOwnerId();
            if (owner != userId) {
                throw LibraryOwnerUnavailable();
            }
            co_return;
        }
    } catch (const LibraryOwnerUnavailable&) {
        throw;
    } catch (...) {
        // Whatever the keyring says, an owner that cannot be read or written is unavailable.
        throw LibraryOwnerUnavailable();
    }
    if (owner->isEmpty()) {
        throw LibraryOwnerUnavailable();
    }
    // Exact and case-sensitive: ids that differ only in letter case are other accounts.
    if (*owner != userId) {
        throw LibraryOwnerMismatch();
    }
}

} // namespace app
