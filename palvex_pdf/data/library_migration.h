#pragma once

#include <QCoroTask>
#include <QString>

namespace app {

// Copies the library of an earlier, sandboxed build (its index and its content-addressed PDFs)
// into `libraryRoot` when that root has no index yet. Only copies: the earlier files are never
// changed. Answers whether a library was copied. The earlier location lies under the folder
// named by the environment variable HOME.
QCoro::Task<bool> migrateLegacyLibrary(QString libraryRoot);
// The same with the home folder given.
QCoro::Task<bool> migrateLegacyLibrary(QString libraryRoot, QString home);

// The earlier build's container and library folder below a home folder.
QString legacyContainerPath(const QString& home);
QString legacyLibraryRootPath(const QString& home);

} // namespace app
