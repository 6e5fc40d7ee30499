/*
 * Gives each outcome that stops an account vault run a finished Spanish sentence, from a locked or
 * unlinked vault through listing, verification and size limits to conflicts between devices. The
 * constants are inline, so the whole program shares one object per text however many files include
 * the header. Because the wording also tells failures apart, no two texts may become equal, and
 * rewording belongs here rather than in a copy at the point of use.
 */
#pragma once

#include <QString>

// The finished Spanish texts of the account's vault synchronisation runs, shown by the vault screen
// as they stand. Shared so that callers that tell one failure apart compare the one text.
namespace app::supabase_vault_sync_messages {

inline const QString unlockFirst = QStringLiteral("Abrí la Bóveda para sincronizar.");
inline const QString notLinked = QStringLiteral("Esta Bóveda no está vinculada con la cuenta PDF VELMORA actual.");
inline const QString confirmMigration = QStringLiteral("Confirmá la migración de esta Bóveda antes de sincronizar con PDF VELMORA.");
inline const QString invalidProject = QStringLiteral("La cuenta PDF VELMORA no tiene un proyecto válido.");
// The state file's reader gives this one text for an unreadable file, broken JSON, a wrong version
// or a malformed hash alike.
inline const QString localStateDamaged = QStringLiteral("El estado local de la Bóveda está dañado.");
// Raised when the stored vault, owner or project origin differs from the one asked for, so a mere
// change of project shows it too.
inline const QString otherAccountState = QStringLiteral("Esta copia local pertenece a otra cuenta PDF VELMORA.");
inline const QString tooManyVersions = QStringLiteral("Hay demasiadas versiones cifradas en la nube. Conservá la copia local.");
inline const QString invalidListing = QStringLiteral("La lista de versiones cifradas de la nube es inválida.");
inline const QString otherVaultExists =
    QStringLiteral("La cuenta ya tiene una copia cifrada de otra Bóveda. Abrí primero la Bóveda original en ese dispositivo.");
inline const QString nothingToRestore = QStringLiteral("Todavía no hay una copia cifrada para recuperar esta Bóveda.");
// Concerns a version already in the cloud; the texts for a single part and for the version just
// uploaded are separate, so the step that failed stays recognisable.
inline const QString snapshotVerificationFailed = QStringLiteral("Una versión cifrada de la nube no superó la verificación.");
inline const QString restoreFailed = QStringLiteral("No se pudo recuperar la Bóveda desde la copia cifrada.");
// The text promises that the local files are intact, so it suits only a failure that has left them
// unchanged.
inline const QString tooLarge = QStringLiteral("La Bóveda supera la capacidad de sincronización de esta versión. Los archivos locales siguen intactos.");
inline const QString versionLimit = QStringLiteral("Se alcanzó el límite de versiones cifradas. Conservá la copia local.");
inline const QString partVerificationFailed = QStringLiteral("Un fragmento cifrado no superó la verificación.");
inline const QString newVersionUnavailable = QStringLiteral("La nueva versión cifrada no está disponible para recuperar.");
inline const QString newVersionVerificationFailed = QStringLiteral("La nueva versión cifrada no superó la verificación.");

// What a failure inside the account steps becomes.
inline const QString connectionFailed = QStringLiteral("No se pudo conectar con la Bóveda cifrada. Intentá de nuevo.");
inline const QString downloadTimedOut = QStringLiteral("La descarga de la Bóveda tardó demasiado. Intentá sincronizar de nuevo.");
inline const QString damagedVersion = QStringLiteral("Una versión cifrada está dañada o no pertenece a esta Bóveda.");
// Tells the user that no document was replaced; raise it only where that still holds.
inline const QString changedOnTwoDevices = QStringLiteral("La Bóveda cambió en dos dispositivos. No se reemplazó ningún documento.");

} // namespace app::supabase_vault_sync_messages
