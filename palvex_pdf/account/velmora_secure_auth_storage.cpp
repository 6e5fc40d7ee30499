#include "palvex_pdf/account/velmora_secure_auth_storage.h"

#include "palvex_pdf/account/secure_key_store.h"
#include "palvex_pdf/core/errors.h"

#include <optional>

namespace app {

namespace {

const QString probeValue = QStringLiteral("available");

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

} // namespace app
