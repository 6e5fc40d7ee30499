#pragma once

#include "palvex_pdf/core/errors.h"

#include <QString>

namespace app {

// Why an account operation failed, as the account page and the vault screens tell it apart.
enum class VelmoraAccountErrorCode {
    alreadyRegistered,
    backendUnavailable,
    differentLibraryOwner,
    emailVerificationRequired,
    invalidCredentials,
    invalidInput,
    invalidRecoveryCode,
    legacyMigrationRequired,
    libraryOwnerUnavailable,
    network,
    passwordChangeUnconfirmed,
    rateLimited,
    signedOut,
    vaultCredentialUnavailable,
    vaultMigrationRequired,
    weakPassword,
};

// The code's name as written above ("signedOut").
QString velmoraAccountErrorCodeName(VelmoraAccountErrorCode code);

// Every failure of the account service the caller can act on, by its code. Its text is
// "VelmoraAccountException(" + the code's name + ")": no e-mail, password or token reaches it.
class VelmoraAccountException : public AppException {
public:
    explicit VelmoraAccountException(VelmoraAccountErrorCode code);
    [[nodiscard]] VelmoraAccountErrorCode code() const { return code_; }

private:
    VelmoraAccountErrorCode code_;
};

} // namespace app
