/*
 * Gives the library code one function for each user-visible text, so that raising code and
 * recognising code can share the exact wording.
 */
#pragma once

#include <QString>

// The finished Spanish texts the library store raises and stores; the screens translate them by
// recognising these exact words.
namespace app::library_messages {

inline QString signInRequired() { return QStringLiteral("Iniciá sesión para acceder a esta Biblioteca"); }
// Punctuation is part of the text to match: this one ends in a full stop, while folderNotFound and
// others do not.
inline QString transferFinishing() { return QStringLiteral("Se está terminando el traslado de una carpeta."); }
// The library edits and the consistency check raise this same text for a folder's own id, a
// parentId and a folderId; the argument name in the ArgumentError tells the cases apart.
inline QString folderNotFound() { return QStringLiteral("Carpeta no encontrada"); }
// Raised by updateDocument, whose caller chooses the argument name that goes with it.
inline QString documentNotFound() { return QStringLiteral("Documento no encontrado"); }
inline QString notAPdf() { return QStringLiteral("El archivo seleccionado no es un PDF válido"); }
inline QString invalidRemoteDocument() { return QStringLiteral("Documento remoto no válido"); }
inline QString invalidRemoteFolder() { return QStringLiteral("Carpeta remota no válida"); }
inline QString folderInsideItself() { return QStringLiteral("Una carpeta no puede contenerse a sí misma"); }
inline QString folderCycle() { return QStringLiteral("No se puede crear un ciclo de carpetas"); }
inline QString libraryRecovered() { return QStringLiteral("Se recuperó la biblioteca tras un cierre inesperado. Revisa los documentos y sus nombres."); }
inline QString documentsRecovered() { return QStringLiteral("Se recuperaron documentos pendientes. Revisa la biblioteca."); }
inline QString pdfWithoutPages() { return QStringLiteral("El PDF no contiene páginas"); }
inline QString pdfDamagedOrLocked() { return QStringLiteral("El PDF está dañado o protegido con contraseña"); }

} // namespace app::library_messages
