/*
 * Keeps the library owner's id as UTF-8 text under one fixed key of the secure store; a missing
 * item reads as no owner, and store failures reach the caller.
 */
#include "palvex_pdf/account/library_owner_store.h"

#include "palvex_pdf/account/secure_key_store.h"

namespace app {

QCoro::Task<std::optional<QString>> SecureLibraryOwnerStore::readOwnerId()
{
    const std::optional<SecureBytes> text = co_await store_.read(QString::fromLatin1(ownerKey));
    if (!text) {
        co_return std::nullopt;
    }
    co_return QString::fromUtf8(text->view());
}

QCoro::Task<> SecureLibraryOwnerStore::writeOwnerId(QString userId)
{
    co_await store_.write(QString::fromLatin1(ownerKey), SecureBytes::fromUtf8(userId));
}

} // namespace app
