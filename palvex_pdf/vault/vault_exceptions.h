#pragma once

#include "palvex_pdf/core/errors.h"

namespace app {

// The vault store's typed errors. Each carries the finished text the screens show.

// A sealed object, device record, manifest or record failed to open, parse or match.
class VaultCorruptException : public AppException {
public:
    VaultCorruptException() : AppException(QStringLiteral("No se pudo verificar la integridad de la Bóveda.")) {}
};

[[noreturn]] inline void throwVaultCorrupt() { throw VaultCorruptException(); }

// References between folders and documents are broken, or two revisions cannot be merged.
class VaultConflictException : public AppException {
public:
    VaultConflictException() : AppException(QStringLiteral("La Bóveda cambió en dos dispositivos. No se reemplazó ningún documento.")) {}
};

// The keyring failed, or did not hold what was written. `keyringUnavailable` tells the vault
// screen that no keyring answered (no Secret Service, or its collection is locked), so it can
// ask the user to unlock or install one; the text is the same either way.
class VaultStorageException : public AppException {
public:
    enum class Cause { keyringError, keyringUnavailable, verificationFailed };

    explicit VaultStorageException(Cause cause = Cause::keyringError)
        : AppException(QStringLiteral("No se pudo acceder a la Bóveda segura del dispositivo.")), cause_(cause)
    {
    }
    [[nodiscard]] Cause cause() const { return cause_; }
    [[nodiscard]] bool keyringUnavailable() const { return cause_ == Cause::keyringUnavailable; }

private:
    Cause cause_;
};

// A local change while the vault waits for a restore from an encrypted copy.
class VaultRestoreRequiredException : public AppException {
public:
    VaultRestoreRequiredException()
        : AppException(QStringLiteral("Faltan los archivos locales de la Bóveda. Restaurá una copia cifrada de tu nube antes de agregar documentos."))
    {
    }
};

// A record or account belongs to another vault or account.
class VaultAccountMismatchException : public AppException {
public:
    VaultAccountMismatchException()
        : AppException(QStringLiteral("Esta Bóveda está vinculada a otra cuenta de Nextcloud. Conectá la cuenta original para sincronizar."))
    {
    }
};

// The current PIN given for a PIN change or a migration is wrong.
class VaultWrongPinException : public AppException {
public:
    VaultWrongPinException() : AppException(QStringLiteral("El PIN de esta Bóveda no es correcto.")) {}
};

// PIN attempts are locked out during a PIN change; the screens word it.
class VaultPinLockedException : public AppException {
public:
    VaultPinLockedException() : AppException(QStringLiteral("VaultPinLockedException")) {}
};

// A PIN change is prepared while another one is still pending; the screens word it.
class VaultPinChangePendingException : public AppException {
public:
    VaultPinChangePendingException() : AppException(QStringLiteral("VaultPinChangePendingException")) {}
};

} // namespace app
