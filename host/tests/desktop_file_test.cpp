// Guards the desktop entry that makes file managers offer the program for PDFs: it must validate and hand the files over.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DesktopFile, ValidatesAndDeclaresPdfs)
{
    const QString path = QStringLiteral(VELMORA_SOURCE_DIR "/host/palvex_pdf.desktop");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray entry = file.readAll();
    // The newlines on both sides make the whole line match, so a longer value or a commented-out
    // key does not pass.
    EXPECT_TRUE(entry.contains("\nMimeType=application/pdf;\n"));
    EXPECT_TRUE(entry.contains("\nExec=palvex_pdf %F\n"));
    EXPECT_TRUE(entry.contains("\nIcon=palvex_pdf\n"));

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // Comes after the content checks, which need no tool and so run on every machine.
    if (validator.isEmpty()) {
        GTEST_SKIP() << "desktop-file-validate is missing (scripts/install-deps installs desktop-file-utils)";
    }
    QProcess check;
    // Warnings may arrive on either stream; merging them lets the single readAll below see both.
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(validator, {path});
    ASSERT_TRUE(check.waitForFinished(60000));
    // The message is built just when the comparison fails, so after a good exit code the output is
    // still unread for the next check.
    EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();
    EXPECT_EQ(check.readAll(), QByteArray()); // no warnings either
}

// A missing file and an empty one both give empty bytes, which the wait loop at the end relies on
// to poll for a file that does not exist yet.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file and folder under `root` with its size and modification time, to see that nothing
// was touched.
std::string snapshot(const QString& root)
{
    std::string lines;
    QDir dir(root);
    // QDir sorts by name by default, so two snapshots of an unchanged tree list their entries in
    // the same order and can be compared as strings.
    const auto entries = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& info : entries) {
        // Folders get a line of their own before their contents, so a file that was added or
        // replaced also shows through its folder's modification time.
        lines += QStringLiteral("%1 %2 %3\n").arg(info.filePath()).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch()).toStdString();
        if (info.isDir()) {
            lines += snapshot(info.filePath());
        }
    }
    return lines;
}

// What ./run does: the entry and icon land in the user's own data folder with the program's
// absolute path, a file manager's "open" reaches the program with the file, and a second run
// changes nothing. The program sits under a path a desktop must quote.
TEST(DesktopFile, InstalledForTheUserOpensPdfsWithTheBuiltProgram)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Holds both a space, which forces quotes in the Exec line, and a dollar sign, which must be
    // escaped inside them.
    const QString programDir = home.filePath(QStringLiteral("build $dir"));
    ASSERT_TRUE(QDir().mkpath(programDir));
    const QString program = programDir + QStringLiteral("/palvex_pdf");
    const QString received = home.filePath(QStringLiteral("received"));
    {
        // The braces close the script before it is used: its text is flushed, and Linux refuses to
        // run a file that is still open for writing.
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n").arg(received).toUtf8());
    }
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Starts empty instead of copying the test's own environment, so no XDG folder of the real
    // user leaks in and the data and configuration folders fall back to the ones under the
    // temporary HOME.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/share"));
    const auto install = [&] {
        QProcess run;
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral(VELMORA_SOURCE_DIR "/scripts/install-desktop-entry"), {program});
        EXPECT_TRUE(run.waitForFinished(60000));
        EXPECT_EQ(run.exitCode(), 0) << run.readAll().toStdString();
    };
    install();
    const QString data = home.filePath(QStringLiteral(".local/share"));
    const QString entryPath = data + QStringLiteral("/applications/palvex_pdf.desktop");
    const QByteArray entry = readAll(entryPath);
    // Two layers of escaping apply. The file holds two backslashes before the dollar sign: reading
    // the entry's string value leaves one, and reading the quoted argument then gives the plain
    // dollar sign. The C++ literal doubles them once more.
    EXPECT_TRUE(entry.contains("\nExec=\"" + programDir.toUtf8().replace("$", "\\\\$") + "/palvex_pdf\" %F\n")) << entry.toStdString();
    EXPECT_TRUE(entry.contains("\nIcon=palvex_pdf\n"));
    EXPECT_EQ(readAll(data + QStringLiteral("/icons/hicolor/256x256/apps/palvex_pdf.png")),
              readAll(QStringLiteral(VELMORA_SOURCE_DIR "/palvex_pdf/resources/assets/pdf_velmora_icon.png")));
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("/icons/hicolor/scalable/apps/palvex_pdf.svg")));
    // The received file is absent from this list too, so installing has not started the program.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({QStringLiteral(".local"), QStringLiteral("build $dir")}))
        << "nothing outside the user's data folder";

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    ASSERT_FALSE(validator.isEmpty()) << "scripts/install-deps installs desktop-file-utils";
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(validator, {entryPath});
    ASSERT_TRUE(check.waitForFinished(60000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();

    const std::string before = snapshot(home.path());
    // Puts time between the two runs, so that a file rewritten with the same content gets a
    // different modification time in milliseconds.
    QTest::qWait(20);
    install();
    // Has to come before the steps below, which add files to the same home folder.
    EXPECT_EQ(snapshot(home.path()), before) << "a second run rewrites nothing";

    // The entry as the user's choice for PDFs, as a file manager's "Open with" leaves it.
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral(".config"))));
    {
        QFile choices(home.filePath(QStringLiteral(".config/mimeapps.list")));
        ASSERT_TRUE(choices.open(QIODevice::WriteOnly));
        choices.write("[Default Applications]\napplication/pdf=palvex_pdf.desktop\n");
    }
    const QString pdf = home.filePath(QStringLiteral("Factura.pdf"));
    {
        QFile file(pdf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The name and the header both mark the file as a PDF, so it is looked up under
        // application/pdf, the type the choice above was made for.
        file.write("%PDF-1.4\n%%EOF\n");
    }
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty()) {
        GTEST_SKIP() << "gio is missing";
    }
    QProcess open;
    // With the same environment gio finds the choice and the installed entry under the temporary
    // home, not those of the user running the tests.
    open.setProcessEnvironment(env);
    open.setProcessChannelMode(QProcess::MergedChannels);
    open.start(gio, {QStringLiteral("open"), pdf});
    ASSERT_TRUE(open.waitForFinished(60000));
    EXPECT_EQ(open.exitCode(), 0) << open.readAll().toStdString();
    // gio may return before the program it started has written anything, so this polls for up to
    // 400 x 25 ms, or 10 seconds. If nothing comes, the comparison below fails.
    for (int i = 0; i < 400 && readAll(received).isEmpty(); ++i) {
        QTest::qWait(25);
    }
    // Exactly one line is expected: the file as a plain path, not a URI, and no further arguments.
    // It also shows that the quoted program path was resolved to the script.
    EXPECT_EQ(readAll(received), pdf.toUtf8() + "\n");
}

} // namespace
