#pragma once

#include "palvex_pdf/core/errors.h"

namespace app {

// Another process (a second start of the program, or one in another session) has the library
// open; opening it here too would let two processes overwrite each other's index.
class LibraryInUseException : public StateError {
public:
    LibraryInUseException() : StateError(QStringLiteral("La biblioteca ya está abierta en otra ventana de PDF VELMORA.")) {}
};

} // namespace app
