#pragma once

#include "palvex_pdf/account/secure_key_store.h"
#include "palvex_pdf/core/errors.h"

namespace app {

// A keyring operation that did not succeed: which one, the keyring's own code and its text.
class SecureKeyStoreException : public AppException {
public:
    SecureKeyStoreException(const QString& message, int code) : AppException(message), code_(code) {}
    [[nodiscard]] int code() const { return code_; }
    // No keyring answered: no session bus, no Secret Service, or its collection is missing or
    // locked. The user can mend that (start or unlock a keyring); other failures are the
    // keyring's own answer.
    [[nodiscard]] bool keyringUnavailable() const;

private:
    int code_;
};

// No keyring to ask at all: no session bus, or nothing on it owns or can start
// "org.freedesktop.secrets". Unlike a keyring that answered with an error (locked, refused),
// nothing can have been stored without one.
class SecureKeyStoreUnavailable : public SecureKeyStoreException {
public:
    using SecureKeyStoreException::SecureKeyStoreException;
};

// The secure key store over the desktop keyring (the Secret Service, through QtKeychain). There is
// no plain-file fallback: without a reachable, unlocked keyring every operation fails.
class KeychainSecureKeyStore : public SecureKeyStore {
public:
    // The one service name every item of the application library lives under.
    static constexpr const char* serviceName = "pdf_velmora";

    explicit KeychainSecureKeyStore(QString service = QString::fromLatin1(serviceName));

    QCoro::Task<std::optional<SecureBytes>> read(QString key) override;
    QCoro::Task<> write(QString key, SecureBytes value) override;
    QCoro::Task<> remove(QString key) override;

    // The process's store.
    static KeychainSecureKeyStore& shared();

    // Whether a Secret Service can be reached on the session bus (running, or startable by the
    // bus). One bus round trip at most.
    static bool secretServiceReachable();

private:
    QString service_;
};

} // namespace app
