#pragma once

#include <QString>
#include <QStringList>

namespace host::testing {

// Points SANE at a private configuration folder of this process that enables SANE's test backend
// alone, with two devices, "test:0" and "test:1" (Debian ships the backend disabled). libsane reads
// the folder once, when it is initialised: call this before anything in the process scans. The
// folder's path, the same on every call; empty when the test backend is not installed (the test
// then skips).
QString useSaneTestBackend();

// scanimage on a device of that folder with the arguments, its standard output as it wrote it;
// empty when it failed or is not installed.
QByteArray runScanimage(const QStringList& arguments);

} // namespace host::testing
