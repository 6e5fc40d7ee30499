#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <exception>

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

private:
    SecureKeyStore& store_;
    QString prefix_;
};

} // namespace app
