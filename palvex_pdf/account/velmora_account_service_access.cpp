/*
 * Builds the page's view from the concrete service, which is held by reference and so must outlive
 * the view.
 */
#include "palvex_pdf/account/velmora_account_service_access.h"

#include "palvex_pdf/account/backend_velmora_account_service.h"
#include "palvex_pdf/vault_sync/account_vault_recovery.h"

namespace app {

VelmoraAccountServiceAccess::VelmoraAccountServiceAccess(BackendVelmoraAccountService& service)
    : VelmoraAccountServiceAccess(service, accountVaultPasswordChangePreparation(service.client(), service))
{
}

} // namespace app
