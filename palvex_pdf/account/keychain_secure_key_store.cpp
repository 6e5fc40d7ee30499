#include "palvex_pdf/account/keychain_secure_key_store.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>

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

[[noreturn]] void throwJobError(const QKeychain::Job& job, const char* operation)
{
    throw SecureKeyStoreException(QStringLiteral("Secure key store %1 failed: %2").arg(QLatin1String(operation), job.errorString()),
                                  static_cast<int>(job.error()));
}

} // namespace

KeychainSecureKeyStore::KeychainSecureKeyStore(QString service) : service_(std::move(service)) {}

KeychainSecureKeyStore& KeychainSecureKeyStore::shared()
{
    static KeychainSecureKeyStore store;
    return store;
}

QCoro::Task<std::optional<QString>> KeychainSecureKeyStore::read(QString key)
{
    QKeychain::ReadPasswordJob job(service_);
    co_await runJob(job, std::move(key));
    if (job.error() == QKeychain::EntryNotFound) {
        co_return std::nullopt;
    }
    if (job.error() != QKeychain::NoError) {
        throwJobError(job, "read");
    }
    co_return job.textData();
}

QCoro::Task<> KeychainSecureKeyStore::write(QString key, QString value)
{
    QKeychain::WritePasswordJob job(service_);
    job.setTextData(value);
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
