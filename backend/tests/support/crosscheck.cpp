/*
 * Runs a Node.js script against the development server and returns the JSON array it prints. When
 * Node.js or the client package is absent it returns no value and fills in the reason, so the
 * caller can tell a missing tool from a failed run. Once the script has been launched, a timeout
 * or unusable output comes back as an array with one made-up step that describes the problem.
 * `reason` must point to a string, as it is written without a check.
 */
#include "support/crosscheck.h"

#include "support/peer_environment.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

namespace backend::testing {

std::optional<QJsonArray> runCrossCheck(const DevServerControl& server, const QString& script,
                                        const QList<QPair<QString, QString>>& environment, QString* reason)
{
    const QString folder = QStringLiteral(VELMORA_SOURCE_DIR "/backend/devserver/tests/js");
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        *reason = QStringLiteral("Node.js is not installed (scripts/install-deps installs it)");
        return std::nullopt;
    }
    if (!QDir(folder + QStringLiteral("/node_modules/@supabase/supabase-js")).exists()) {
        *reason = QStringLiteral("the official client is not installed: scripts/install-deps runs npm ci in ") + folder;
        return std::nullopt;
    }
    // Starts empty, so the script gets only the variables set here and none of the test's own by
    // accident.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("HOME"), QDir::tempPath());
    // Node.js reads this variable once at startup, so it has to be in the environment before the
    // process starts.
    env.insert(QStringLiteral("NODE_EXTRA_CA_CERTS"), server.caFile());
    env.insert(QStringLiteral("VELMORA_URL"), server.origin());
    env.insert(QStringLiteral("VELMORA_KEY"), server.publishableKey());
    env.insert(QStringLiteral("VELMORA_CONTROL"), peerValue(QStringLiteral("VELMORA_DEVSERVER_CONTROL")).value_or(QString()));
    env.insert(QStringLiteral("VELMORA_CONTROL_TOKEN"), peerValue(QStringLiteral("VELMORA_DEVSERVER_CONTROL_TOKEN")).value_or(QString()));
    // These go in last, so a caller's value replaces one set above under the same name.
    for (const auto& [name, value] : environment) {
        env.insert(name, value);
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.start(node, {folder + QLatin1Char('/') + script});
    // Waits up to 120 seconds. It also returns false when the process couldn't be started, so that
    // case is reported as timed out too. The second wait lets the killed process end before its
    // QProcess is destroyed.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        *reason = QStringLiteral("the scenario did not finish");
        return QJsonArray{QJsonObject{{QStringLiteral("step"), QStringLiteral("timed out")}}};
    }
    const QJsonDocument printed = QJsonDocument::fromJson(process.readAllStandardOutput().trimmed());
    // The script must print one JSON array and nothing else on standard output. If it crashes or
    // prints other text, its standard error becomes the outcome, so the cause shows up in the
    // caller's result.
    if (!printed.isArray()) {
        return QJsonArray{QJsonObject{{QStringLiteral("step"), QStringLiteral("no output")},
                                      {QStringLiteral("outcome"), QString::fromUtf8(process.readAllStandardError())}}};
    }
    return printed.array();
}

} // namespace backend::testing
