// Document modes of the crash child (filled in with the document operations).
#include "vault/crash_child/crash_points.h"

namespace app {

int runDocumentMode(const QString&, const QStringList&, CrashPoints&) { return 2; }

} // namespace app
