/*
 * Turns an errno value into a FileSystemException; the shorter overload reads errno on entry, so
 * nothing may change it beforehand.
 */
#include "palvex_pdf/core/errors.h"

#include <cerrno>
#include <cstring>

namespace app {

void throwErrno(const QString& operation, const QString& path)
{
    throwErrno(operation, path, errno);
}

void throwErrno(const QString& operation, const QString& path, int osErrno)
{
    throw FileSystemException(operation + QStringLiteral(" failed: ") + QString::fromLocal8Bit(std::strerror(osErrno)), path, osErrno);
}

} // namespace app
