#include "palvex_pdf/diagnostics/vault_biometric_trace.h"

#include <QDir>
#include <QFile>

namespace app {

QCoro::Task<> VaultBiometricTrace::removeStoredTracesIfDisabled()
{
    const QDir directory(directory_);
    for (const char* name : {currentLogName, previousLogName}) {
        // QFile::remove reports failure by its result, which is ignored on purpose.
        QFile::remove(directory.filePath(QString::fromLatin1(name)));
    }
    co_return;
}

} // namespace app
