#pragma once

#include "palvex_pdf/core/errors.h"

namespace app {

// A failure of the WebDAV vault synchronisation, with one of the Spanish messages of
// vault_sync_messages.h.
class VaultSyncException : public AppException {
public:
    using AppException::AppException;
};

} // namespace app
