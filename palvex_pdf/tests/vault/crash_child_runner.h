#pragma once

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

namespace app::testing {

// One run of the vault's crash child: whether SIGKILL ended it, and how many points a run that
// finished passed.
struct CrashRun {
    bool killed = false;
    int points = 0;
};

inline CrashRun runCrashChild(QStringList arguments, int killAt)
{
    arguments.append(QString::number(killAt));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(VAULT_CRASH_CHILD), arguments);
    EXPECT_TRUE(child.waitForFinished(120000));
    CrashRun run;
    run.killed = child.exitStatus() == QProcess::CrashExit;
    const QByteArray output = child.readAllStandardOutput();
    const qsizetype at = output.indexOf("points=");
    if (!run.killed && at >= 0) {
        run.points = output.mid(at + 7).trimmed().toInt();
    }
    EXPECT_TRUE(run.killed || child.exitCode() == 0) << output.constData();
    return run;
}

} // namespace app::testing
