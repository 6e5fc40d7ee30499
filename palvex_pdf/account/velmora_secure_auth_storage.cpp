/*
 * Keeps two lasting items in the key store for one backend host: the session and the code
 * verifier. The constructor fixes the key prefix, and the other methods build their keys from it.
 * Methods that only pass a call on return the store's own task, so its result and its failures go
 * straight to whoever awaits it. The probe uses a third key under the same prefix and leaves the
 * other two alone.
 */
#include "palvex_pdf/account/velmora_secure_auth_storage.h"

#include "palvex_pdf/account/secure_key_store.h"
#include "palvex_pdf/core/errors.h"

#include <QCoreApplication>

#include <optional>

namespace app {

namespace {

constexpr QByteArrayView probeValue = "available";

} // namespace

VelmoraSecureAuthStorage::VelmoraSecureAuthStorage(const QUrl& projectUrl, SecureKeyStore& store) : store_(store)
{
    if (projectUrl.scheme() != QLatin1String("https") || projectUrl.host().isEmpty()) {
        throw ArgumentError(QStringLiteral("projectUrl"), QStringLiteral("HTTPS required"), projectUrl.toString());
    }
    // Only the host enters the prefix, so addresses that differ in port or path share the same
    // items.
    prefix_ = QStringLiteral("pdf_velmora.auth.") + projectUrl.host().toLower() + QLatin1Char('.');
}

QCoro::Task<> VelmoraSecureAuthStorage::verifyAvailable()
{
    const QString key = prefix_ + QStringLiteral("probe");
    co_await store_.write(key, SecureBytes(probeValue));
    std::optional<SecureBytes> readBack;
    // The failure is kept for later because C++ does not allow co_await inside a catch block, and
    // the probe still has to be removed.
    std::exception_ptr readFailure;
    try {
        readBack = co_await store_.read(key);
    } catch (...) {
        readFailure = std::current_exception();
    }
    if (readFailure || !readBack || readBack->view() != probeValue) {
        // The probe never stays behind; the failure worth reporting is the read's.
        try {
            co_await store_.remove(key);
        } catch (...) {
        }
        if (readFailure) {
            std::rethrow_exception(readFailure);
        }
        throw VelmoraSecureStorageException();
    }
    // After a good read a failed removal does count: it reaches the caller although the value came
    // back intact.
    co_await store_.remove(key);
}

QCoro::Task<> VelmoraSecureAuthStorage::initialize()
{
    if (QCoreApplication::instance() == nullptr) {
        throw StateError(QStringLiteral("The secure auth storage needs a running application."));
    }
    co_return;
}

QCoro::Task<bool> VelmoraSecureAuthStorage::hasAccessToken()
{
    // Only presence is tested; whether the session is still valid is not looked at.
    const std::optional<SecureBytes> session = co_await store_.read(sessionKey());
    co_return session.has_value();
}

QCoro::Task<std::optional<SecureBytes>> VelmoraSecureAuthStorage::accessToken()
{
    return store_.read(sessionKey());
}

QCoro::Task<> VelmoraSecureAuthStorage::persistSession(SecureBytes session)
{
    return store_.write(sessionKey(), std::move(session));
}

QCoro::Task<> VelmoraSecureAuthStorage::removePersistedSession()
{
    return store_.remove(sessionKey());
}

QCoro::Task<std::optional<SecureBytes>> VelmoraSecureAuthStorage::getItem(QString)
{
    return store_.read(codeVerifierKey());
}

QCoro::Task<> VelmoraSecureAuthStorage::setItem(QString, SecureBytes value)
{
    return store_.write(codeVerifierKey(), std::move(value));
}

QCoro::Task<> VelmoraSecureAuthStorage::removeItem(QString)
{
    return store_.remove(codeVerifierKey());
}

} // namespace app
