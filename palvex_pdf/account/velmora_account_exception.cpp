/*
 * Turns an account error code into fixed text and builds the exception that carries both. The
 * constructor runs the code through the name switch and hands the result to the base class as its
 * message, so the text depends on the code alone: signedOut gives
 * "VelmoraAccountException(signedOut)".
 */
#include "palvex_pdf/account/velmora_account_exception.h"

namespace app {

QString velmoraAccountErrorCodeName(VelmoraAccountErrorCode code)
{
    using Code = VelmoraAccountErrorCode;
    // Without a default label, a compiler that warns about unhandled enumerators can point out a
    // code added without a name.
    switch (code) {
    case Code::alreadyRegistered: return QStringLiteral("alreadyRegistered");
    case Code::backendUnavailable: return QStringLiteral("backendUnavailable");
    case Code::differentLibraryOwner: return QStringLiteral("differentLibraryOwner");
    case Code::emailVerificationRequired: return QStringLiteral("emailVerificationRequired");
    case Code::invalidCredentials: return QStringLiteral("invalidCredentials");
    case Code::invalidInput: return QStringLiteral("invalidInput");
    case Code::invalidRecoveryCode: return QStringLiteral("invalidRecoveryCode");
    case Code::legacyMigrationRequired: return QStringLiteral("legacyMigrationRequired");
    case Code::libraryOwnerUnavailable: return QStringLiteral("libraryOwnerUnavailable");
    case Code::network: return QStringLiteral("network");
    case Code::passwordChangeUnconfirmed: return QStringLiteral("passwordChangeUnconfirmed");
    case Code::rateLimited: return QStringLiteral("rateLimited");
    case Code::signedOut: return QStringLiteral("signedOut");
    case Code::vaultCredentialUnavailable: return QStringLiteral("vaultCredentialUnavailable");
    case Code::vaultMigrationRequired: return QStringLiteral("vaultMigrationRequired");
    case Code::weakPassword: return QStringLiteral("weakPassword");
    }
    // Reached only by a value that matches no case, such as one cast from an integer.
    return QStringLiteral("unknown");
}

VelmoraAccountException::VelmoraAccountException(VelmoraAccountErrorCode code)
    : AppException(QStringLiteral("VelmoraAccountException(") + velmoraAccountErrorCodeName(code) + QLatin1Char(')')), code_(code)
{
}

} // namespace app
