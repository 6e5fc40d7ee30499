/*
 * Hands out the context's own file panels, or the desktop dialogs when none are set.
 */
#include "palvex_pdf/ui/app_context.h"

#include "palvex_pdf/ui/dialog_file_panels.h"

namespace app {

FilePanels& AppContext::filePanels() const
{
    return members_.filePanels != nullptr ? *members_.filePanels : DialogFilePanels::desktop();
}

} // namespace app
