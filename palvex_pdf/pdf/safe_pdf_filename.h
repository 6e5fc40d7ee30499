#pragma once

#include <QString>

namespace app {

// A file name for any document name: the last path segment (a backslash counts as a slash),
// without the characters other systems refuse, at most 180 code points, always ending in
// ".pdf". Never fails.
QString safePdfFilename(const QString& name);

} // namespace app
