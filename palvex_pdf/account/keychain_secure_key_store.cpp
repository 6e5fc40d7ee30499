#include "palvex_pdf/account/keychain_secure_key_store.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

#include <algorithm>

namespace app {

namespace {

// Starts the job and returns once it finished; the keyring answers through the event loop.
QCoro::Task<> runJob(QKeychain::Job& job, QString key)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(std::move(key));
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
}

// QtKeychain reports a missing bus and a refusing keyring alike; the bus tells them apart.
[[noreturn]] void throwJobError(const QKeychain::Job& job, const char* operation)
{
    const QString message = QStringLiteral("Secure key store %1 failed: %2").arg(QLatin1String(operation), job.errorString());
    if (!KeychainSecureKeyStore::secretServiceReachable()) {
        throw SecureKeyStoreUnavailable(message, static_cast<int>(job.error()));
    }
    throw SecureKeyStoreException(message, static_cast<int>(job.error()));
}

} // namespace

bool SecureKeyStoreException::keyringUnavailable() const
{
    if (code_ == QKeychain::NoBackendAvailable || code_ == QKeychain::AccessDenied) {
        return true;
    }
    if (code_ != QKeychain::OtherError) {
        return false;
    }
    // QtKeychain reports bus and Secret Service failures as OtherError with the D-Bus text, so
    // the text is all that tells them apart from an error of a running keyring.
    static const char* const unreachable[] = {"D-Bus", "DBus", "Could not connect", "org.freedesktop.secrets", "locked"};
    return std::any_of(std::begin(unreachable), std::end(unreachable),
                       [this](const char* marker) { return message().contains(QLatin1String(marker), Qt::CaseInsensitive); });
}

bool KeychainSecureKeyStore::secretServiceReachable()
{
    const QString service = QStringLiteral("org.freedesktop.secrets");
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return false;
    }
    if (bus.interface()->isServiceRegistered(service).value()) {
        return true;
    }
    const QDBusReply<QStringList> startable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return startable.isValid() && startable.value().contains(service);
}

KeychainSecureKeyStore::KeychainSecureKeyStore(QString service) : service_(std::move(service)) {}

KeychainSecureKeyStore& KeychainSecureKeyStore::shared()
{
    static KeychainSecureKeyStore store;
    return store;
}

// Items are text items, as they always were: the keyring's interface speaks QString. Our copy
// of a value in one is wiped at once; QtKeychain's and the bus's own copies are beyond our reach.
QCoro::Task<std::optional<SecureBytes>> KeychainSecureKeyStore::read(QString key)
{
    QKeychain::ReadPasswordJob job(service_);
    co_await runJob(job, std::move(key));
    if (job.error() == QKeychain::EntryNotFound) {
        co_return std::nullopt;
    }
    if (job.error() != QKeychain::NoError) {
        throwJobError(job, "read");
    }
    QString text = job.textData();
    SecureBytes value = SecureBytes::fromUtf8(text);
    SecureBytes::wipe(text);
    co_return value;
}

QCoro::Task<> KeychainSecureKeyStore::write(QString key, SecureBytes value)
{
    QKeychain::WritePasswordJob job(service_);
    QString text = QString::fromUtf8(value.view());
    value.wipe();
    job.setTextData(text);
    SecureBytes::wipe(text);
    co_await runJob(job, std::move(key));
    if (job.error() != QKeychain::NoError) {
        throwJobError(job, "write");
    }
}

QCoro::Task<> KeychainSecureKeyStore::remove(QString key)
{
    QKeychain::DeletePasswordJob job(service_);
    co_await runJob(job, std::move(key));
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) {
        throwJobError(job, "delete");
    }
}

} // namespace app
