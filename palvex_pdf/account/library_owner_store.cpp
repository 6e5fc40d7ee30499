#include "palvex_pdf/account/library_owner_store.h"

#include "palvex_pdf/account/secure_key_store.h"

namespace app {

QCoro::Task<std::optional<QString>> SecureLibraryOwnerStore::readOwnerId()
{
    co_return co_await store_.read(QString::fromLatin1(ownerKey));
}

QCoro::Task<> SecureLibraryOwnerStore::writeOwnerId(QString userId)
{
    co_await store_.write(QString::fromLatin1(ownerKey), std::move(userId));
}

} // namespace app
