#pragma once

#include "palvex_pdf/core/errors.h"

namespace app {

// A failure of the account's vault snapshots, with the one Spanish message the vault screen shows
// as it is.
class SupabaseVaultSyncException : public AppException {
public:
    using AppException::AppException;
};

} // namespace app
