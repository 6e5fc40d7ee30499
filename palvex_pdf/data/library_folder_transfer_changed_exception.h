#pragma once

#include "palvex_pdf/core/errors.h"

namespace app {

// The library, the account or a captured folder changed while a move between library and vault
// (or a guarded import) was under way; the library keeps its content.
class LibraryFolderTransferChangedException : public AppException {
public:
    LibraryFolderTransferChangedException()
        : AppException(QStringLiteral("La carpeta o la cuenta cambió durante el traslado. La Biblioteca se conserva."))
    {
    }
};

} // namespace app
