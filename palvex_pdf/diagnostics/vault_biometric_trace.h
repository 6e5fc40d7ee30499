#pragma once

#include <QCoroTask>
#include <QString>

namespace app {

// The biometric-unlock trace logs of one folder. Tracing is off in this build, so logs that an
// earlier build may have left are removed at start.
class VaultBiometricTrace {
public:
    static constexpr const char* currentLogName = "vault-faceid-trace.log";
    static constexpr const char* previousLogName = "vault-faceid-trace.previous.log";

    explicit VaultBiometricTrace(QString directory) : directory_(std::move(directory)) {}

    // Deletes both logs when present; a file that cannot be deleted is left, and the operation
    // still completes normally.
    QCoro::Task<> removeStoredTracesIfDisabled();

private:
    QString directory_;
};

} // namespace app
