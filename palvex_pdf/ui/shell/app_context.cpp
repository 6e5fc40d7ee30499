/*
 * Resolves the context's optional members at each call: a null pointer or an empty factory falls
 * back to the default panels, clock or page, so callers need no check of their own.
 */
#include "palvex_pdf/ui/shell/app_context.h"

#include "palvex_pdf/core/wall_clock.h"
#include "palvex_pdf/ui/kit/dialog_file_panels.h"
#include "palvex_pdf/ui/vault/vault_page.h"

namespace app {

FilePanels& AppContext::filePanels() const
{
    return members_.filePanels != nullptr ? *members_.filePanels : DialogFilePanels::desktop();
}

WallClock& AppContext::wallClock() const
{
    return members_.wallClock != nullptr ? *members_.wallClock : WallClock::system();
}

QWidget* AppContext::makeVaultPage(const VaultPageRequest& request) const
{
    if (members_.vaultPages) {
        return members_.vaultPages(*this, request);
    }
    return new VaultPage(*this, request);
}

} // namespace app
