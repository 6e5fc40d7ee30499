#include "palvex_pdf/account/velmora_secure_auth_storage.h"

#include "palvex_pdf/account/secure_key_store.h"
#include "palvex_pdf/core/errors.h"

#include <QCoreApplication>

#include <optional>

namespace app {

namespace {

const QString probeValue = QStringLiteral("available");

// The keyring's interface speaks QString: our copy of a secret in one is overwritten once it is
// no longer needed (the keyring's own copies are its business).
void overwrite(QString& text)
{
    if (!text.isEmpty() && text.isDetached()) {
        text.fill(QChar(0));
    }
}

} // namespace

VelmoraSecureAuthStorage::VelmoraSecureAuthStorage(const QUrl& projectUrl, SecureKeyStore& store) : store_(store)
{
    if (projectUrl.scheme() != QLatin1String("https") || projectUrl.host().isEmpty()) {
        throw ArgumentError(QStringLiteral("projectUrl"), QStringLiteral("HTTPS required"), projectUrl.toString());
    }
    prefix_ = QStringLiteral("pdf_velmora.auth.") + projectUrl.host().toLower() + QLatin1Char('.');
}

QCoro::Task<> VelmoraSecureAuthStorage::verifyAvailable()
{
    const QString key = prefix_ + QStringLiteral("probe");
    co_await store_.write(key, probeValue);
    std::optional<QString> readBack;
    std::exception_ptr readFailure;
    try {
        readBack = co_await store_.read(key);
    } catch (...) {
        readFailure = std::current_exception();
    }
    if (readFailure || readBack != probeValue) {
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
    const std::optional<SecureBytes> session = co_await readSecret(sessionKey());
    co_return session.has_value();
}

QCoro::Task<std::optional<SecureBytes>> VelmoraSecureAuthStorage::accessToken()
{
    return readSecret(sessionKey());
}

QCoro::Task<> VelmoraSecureAuthStorage::persistSession(SecureBytes session)
{
    return writeSecret(sessionKey(), std::move(session));
}

QCoro::Task<> VelmoraSecureAuthStorage::removePersistedSession()
{
    return store_.remove(sessionKey());
}

QCoro::Task<std::optional<SecureBytes>> VelmoraSecureAuthStorage::getItem(QString)
{
    return readSecret(codeVerifierKey());
}

QCoro::Task<> VelmoraSecureAuthStorage::setItem(QString, SecureBytes value)
{
    return writeSecret(codeVerifierKey(), std::move(value));
}

QCoro::Task<> VelmoraSecureAuthStorage::removeItem(QString)
{
    return store_.remove(codeVerifierKey());
}

QCoro::Task<std::optional<SecureBytes>> VelmoraSecureAuthStorage::readSecret(QString key)
{
    std::optional<QString> text = co_await store_.read(std::move(key));
    if (!text) {
        co_return std::nullopt;
    }
    QByteArray utf8 = text->toUtf8();
    overwrite(*text);
    SecureBytes value(utf8);
    SecureBytes::wipe(utf8);
    co_return value;
}

QCoro::Task<> VelmoraSecureAuthStorage::writeSecret(QString key, SecureBytes value)
{
    QString text = QString::fromUtf8(value.view());
    value.wipe();
    std::exception_ptr failure;
    try {
        co_await store_.write(std::move(key), text);
    } catch (...) {
        failure = std::current_exception();
    }
    overwrite(text);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace app
