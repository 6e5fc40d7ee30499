#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

namespace app {

class SecureKeyStore;

// The keyring did not give back what was written to it.
class VelmoraSecureStorageException : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "Secure account storage is unavailable."; }
};

// The keyring-backed store of the backend session and of the sign-in flow's code verifier, one
// set of items per backend host.
class VelmoraSecureAuthStorage {
public:
    // Throws ArgumentError "projectUrl" "HTTPS required" unless the address is HTTPS with a host.
    VelmoraSecureAuthStorage(const QUrl& projectUrl, SecureKeyStore& store);

    // "pdf_velmora.auth." + the lower-cased host + ".".
    [[nodiscard]] const QString& keyPrefix() const { return prefix_; }
    [[nodiscard]] QString sessionKey() const { return prefix_ + QStringLiteral("session.v1"); }
    // The prefix ends with a dot and the part begins with one: two dots in a row, as stored.
    [[nodiscard]] QString codeVerifierKey() const { return prefix_ + QStringLiteral(".pkce.supabase.auth.token-code-verifier"); }

    // Writes a probe item, reads it back and deletes it: start-up's proof that the keyring is
    // usable before an account depends on it.
    QCoro::Task<> verifyAvailable();

    // The session store of the backend client. The session lives only in the keyring: there is
    // no file and no fallback. Keyring failures reach the client unchanged.
    //
    // Touches no item: the keyring is reached through the event loop, which must exist.
    QCoro::Task<> initialize();
    QCoro::Task<bool> hasAccessToken();
    // The stored session's text, or none.
    QCoro::Task<std::optional<SecureBytes>> accessToken();
    QCoro::Task<> persistSession(SecureBytes session);
    QCoro::Task<> removePersistedSession();

    // The code-verifier store of the client's sign-up flow. The key the client names is not
    // used: there is one verifier item per backend host.
    QCoro::Task<std::optional<SecureBytes>> getItem(QString key);
    QCoro::Task<> setItem(QString key, SecureBytes value);
    QCoro::Task<> removeItem(QString key);

private:
    SecureKeyStore& store_;
    QString prefix_;
};

} // namespace app
