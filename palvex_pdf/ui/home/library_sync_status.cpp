#include "palvex_pdf/ui/home/library_sync_status.h"

#include "palvex_pdf/sync/library_sync_binding.h"

namespace app {

LibrarySyncStatus::LibrarySyncStatus(LibrarySyncBinding& binding, QWidget* parent) : QWidget(parent), binding_(&binding)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&binding, &LibrarySyncBinding::changed, this, &LibrarySyncStatus::rebuild);
    rebuild();
}

void LibrarySyncStatus::rebuild()
{
    // An empty, zero-sized element while there is no engine to report on.
    showing_ = binding_ && binding_->boundAccountId() && binding_->hasEngine();
    setVisible(showing_);
}

} // namespace app
