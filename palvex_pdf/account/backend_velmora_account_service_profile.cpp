// The profile row and the profile photo of the signed-in account.

#include "palvex_pdf/account/backend_velmora_account_service.h"
#include "palvex_pdf/account/backend_velmora_account_service_support.h"
#include "palvex_pdf/account/library_owner_guard.h"
#include "palvex_pdf/account/platform/backend/backend_auth_error.h"
#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/account/platform/backend/backend_database_error.h"
#include "palvex_pdf/account/platform/backend/backend_storage_error.h"
#include "palvex_pdf/account/platform/backend/https_transport.h"
#include "palvex_pdf/account/velmora_password_derivation.h"
#include "palvex_pdf/account/velmora_password_policy.h"
#include "palvex_pdf/account/velmora_vault_branch_store.h"
#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/core/network_exception.h"
#include "palvex_pdf/vault/vault_route_grace.h"
#include "palvex_pdf/vault_sync/pairing_vault_branch_store.h"

#include <algorithm>
#include <type_traits>

namespace app {

using namespace detail::account_service;

// Tries an update first and inserts only when it matched no row. It touches no member state:
// callers check the session again and then pass the row to keepProfileRow.
QCoro::Task<OrderedJson> BackendVelmoraAccountService::updateProfileField(const BackendUser& user, QString column, QString value)
{
    BackendQuery query(QStringLiteral("profiles"));
    query.select(QString::fromLatin1(profileColumns)).eq(QStringLiteral("id"), user.id);
    OrderedJson values = OrderedJson::object();
    values[column.toStdString()] = value.toStdString();
    OrderedJson updated = co_await client_.rest().update(std::move(query), std::move(values));
    // An update that matches no row comes back without a first element, which is what leads on to
    // the insert.
    if (updated.is_array() && !updated.empty()) {
        co_return std::move(updated.front());
    }
    // No row yet: the user's first profile change makes it.
    OrderedJson row = OrderedJson::object();
    row["id"] = user.id.toStdString();
    // A new row made for another column takes its name from the user's metadata. A first photo
    // upload, for example, inserts id, display_name and avatar_path, with a null name when the
    // metadata holds no string. When display_name is itself the column, the caller's value is
    // used.
    if (column != QLatin1String("display_name")) {
        const OrderedJson* name = user.userMetadata.is_object() ? jsonMember(user.userMetadata, "display_name") : nullptr;
        row["display_name"] = name != nullptr && name->is_string() ? *name : OrderedJson();
    }
    row[column.toStdString()] = value.toStdString();
    OrderedJson inserted = co_await client_.rest().insert(QStringLiteral("profiles"), std::move(row), QString::fromLatin1(profileColumns));
    // Exactly one row must come back, since it becomes the kept profile row.
    if (!inserted.is_array() || inserted.size() != 1) {
        fail(Code::backendUnavailable);
    }
    co_return std::move(inserted.front());
}

VelmoraAccount BackendVelmoraAccountService::keepProfileRow(const BackendUser& user, OrderedJson row)
{
    // The row is moved into the member first and the account is built from the member, so the kept
    // row and the published account agree. Callers must have checked the session just before,
    // because nothing is checked here.
    profileRow_ = std::move(row);
    const VelmoraAccount account = accountFromUser(user, profileRow_);
    publish(account);
    return account;
}

QCoro::Task<VelmoraAccount> BackendVelmoraAccountService::updateDisplayName(QString displayName)
{
    QCoro::Task<VelmoraAccount> work = updateDisplayNameUnmapped(std::move(displayName));
    co_return co_await mappedFailures(std::move(work));
}

QCoro::Task<VelmoraAccount> BackendVelmoraAccountService::updateDisplayNameUnmapped(QString displayName)
{
    const BackendUser user = co_await verifiedUser();
    const QString name = detail::checkedName(displayName);
    OrderedJson row = co_await updateProfileField(user, QStringLiteral("display_name"), name);
    // The session may have changed while the request ran. Checking before keepProfileRow stops a
    // late answer from being published for a user who has signed out.
    ensureActiveSession(user);
    co_return keepProfileRow(user, std::move(row));
}

QCoro::Task<VelmoraAccount> BackendVelmoraAccountService::uploadProfilePhoto(QByteArray jpeg)
{
    QCoro::Task<VelmoraAccount> work = uploadProfilePhotoUnmapped(std::move(jpeg));
    co_return co_await mappedFailures(std::move(work));
}

QCoro::Task<VelmoraAccount> BackendVelmoraAccountService::uploadProfilePhotoUnmapped(QByteArray jpeg)
{
    const BackendUser user = co_await verifiedUser();
    // A photo of exactly maxProfilePhotoBytes still passes; an empty one does not. The download
    // below uses the same limit.
    if (jpeg.isEmpty() || jpeg.size() > maxProfilePhotoBytes) {
        fail(Code::invalidInput);
    }
    // The path is the same for each upload by a user, so a new photo replaces the old one; upsert
    // allows that overwrite. The fixed name is also why caching is set to zero.
    const QString path = user.id + QStringLiteral("/avatar.jpg");
    BackendUploadOptions options;
    options.contentType = QByteArrayLiteral("image/jpeg");
    options.cacheControl = QStringLiteral("0");
    options.upsert = true;
    // The object is uploaded before the row names it, so a failed upload leaves the profile as it
    // was. The session is checked after both steps, as each one suspends.
    co_await client_.storage().upload(QString::fromLatin1(avatarBucket), path, std::move(jpeg), std::move(options));
    ensureActiveSession(user);
    OrderedJson row = co_await updateProfileField(user, QStringLiteral("avatar_path"), path);
    ensureActiveSession(user);
    co_return keepProfileRow(user, std::move(row));
}

QCoro::Task<std::optional<QByteArray>> BackendVelmoraAccountService::loadProfilePhoto(bool refreshAccount)
{
    QCoro::Task<std::optional<QByteArray>> work = loadProfilePhotoUnmapped(refreshAccount);
    co_return co_await mappedFailures(std::move(work));
}

QCoro::Task<std::optional<QByteArray>> BackendVelmoraAccountService::loadProfilePhotoUnmapped(bool refreshAccount)
{
    const BackendUser user = co_await verifiedUser();
    std::optional<VelmoraAccount> account;
    if (refreshAccount) {
        // Calls the Unmapped form because this coroutine already runs inside mappedFailures.
        // Without a refresh, the avatar path comes from the account as last known.
        account = co_await loadCurrentAccountUnmapped();
    } else {
        account = currentAccount();
    }
    ensureActiveSession(user);
    // Only the user's own avatar object: a row naming any other path is never followed.
    if (!account || account->id != user.id || !account->avatarPath || !account->avatarPath->startsWith(user.id + QStringLiteral("/avatar."))) {
        co_return std::nullopt;
    }
    BackendDownloadOptions options;
    // The path stays the same when the photo changes, so a nonce taken from the current time keeps
    // a cached older copy from answering.
    options.cacheNonce = DateTime::nowUtc().microsecondsSinceEpoch();
    const SecureBytes bytes = co_await client_.storage().downloadBytes(QString::fromLatin1(avatarBucket), *account->avatarPath, maxProfilePhotoBytes, options);
    ensureActiveSession(user);
    // The bytes are handed out as a plain QByteArray, because the SecureBytes buffer ends with
    // this frame. An account without a usable avatar path has already returned nullopt above,
    // while a failed download throws.
    co_return bytes.view().toByteArray();
}

} // namespace app
