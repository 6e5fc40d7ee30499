#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

namespace app::testing {

// One run of a crash child: whether SIGKILL ended it, how many points a run that finished
// passed, and what it printed.
struct CrashRun {
    bool killed = false;
    int points = 0;
    QByteArray output;
};

// Runs `program` with the arguments and the point to end itself at (0: none).
inline CrashRun runCrashProgram(const QString& program, QStringList arguments, int killAt)
{
    arguments.append(QString::number(killAt));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, arguments);
    EXPECT_TRUE(child.waitForFinished(120000));
    CrashRun run;
    run.killed = child.exitStatus() == QProcess::CrashExit;
    run.output = child.readAllStandardOutput();
    const qsizetype at = run.output.indexOf("points=");
    if (!run.killed && at >= 0) {
        run.points = run.output.mid(at + 7).trimmed().toInt();
    }
    EXPECT_TRUE(run.killed || child.exitCode() == 0) << run.output.constData();
    return run;
}

#ifdef VAULT_CRASH_CHILD
// The vault's crash child.
inline CrashRun runCrashChild(QStringList arguments, int killAt)
{
    return runCrashProgram(QStringLiteral(VAULT_CRASH_CHILD), std::move(arguments), killAt);
}
#endif

// Replaces `to` by a copy of the files below `from`: a vault put back as it was before each run.
inline void copyFolder(const QString& from, const QString& to)
{
    QDir(to).removeRecursively();
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        QDir().mkpath(QFileInfo(target).absolutePath());
        ASSERT_TRUE(QFile::copy(source, target));
    }
}

} // namespace app::testing
