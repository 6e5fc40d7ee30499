/*
 * Supplies the texts that a sync run throws in its VaultSyncException, from the unlock and account
 * checks through listing, download, merge and upload. Since a failure is told apart by its text
 * alone, no two of them may be equal.
 */
#pragma once

#include <QString>

// The finished Spanish texts of the WebDAV vault synchronisation. The vault screen maps them to its
// own texts by comparing them, so each is stated once, here.
namespace app::vault_sync_messages {

inline const QString unlockFirst = QStringLiteral("Abrí la Bóveda antes de sincronizar.");
inline const QString wrongAccount = QStringLiteral("Esta Bóveda está vinculada a otra cuenta Nextcloud. Conectá la cuenta original.");
inline const QString invalidVaultId = QStringLiteral("Identificador de Bóveda inválido.");
// For a listing already over the bundle limit, before anything is pulled; `versionLimit` is for a
// listing that is exactly full when a new bundle has to go up.
inline const QString tooManyVersions = QStringLiteral("Hay demasiadas versiones cifradas en la nube para sincronizar de forma segura.");
inline const QString unexpectedObject = QStringLiteral("La carpeta cifrada contiene un objeto inesperado. No se modificó.");
inline const QString nothingToRestore = QStringLiteral("No hay una copia cifrada de esta Bóveda en Nextcloud para recuperarla.");
// The downloaded bytes do not hash to the bundle's name; `damagedVersion` covers format errors met
// during the remote steps.
inline const QString verificationFailed = QStringLiteral("Una versión cifrada de la nube no superó la verificación.");
// Every unseen bundle was merged, yet the vault still needs its restore.
inline const QString restoreFailed = QStringLiteral("No se pudo recuperar la Bóveda desde la copia cifrada.");
inline const QString tooLarge = QStringLiteral("La Bóveda supera el tamaño que esta versión puede sincronizar. Los archivos locales siguen intactos.");
inline const QString versionLimit =
    QStringLiteral("Se alcanzó el límite de versiones cifradas. Conservá tus archivos locales y pedí ayuda antes de seguir sincronizando.");
inline const QString connectionFailed = QStringLiteral("No se pudo conectar con la Bóveda cifrada de Nextcloud. Intentá de nuevo.");
inline const QString damagedVersion = QStringLiteral("Una versión cifrada de la nube está dañada o no pertenece a esta Bóveda.");
inline const QString localStateDamaged = QStringLiteral("El estado de sincronización local está dañado.");

} // namespace app::vault_sync_messages
