// Guards the desktop entry that makes file managers offer the program for PDFs: it must validate and hand the files over.
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

TEST(DesktopFile, ValidatesAndDeclaresPdfs)
{
    const QString path = QStringLiteral(VELMORA_SOURCE_DIR "/host/palvex_pdf.desktop");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray entry = file.readAll();
    EXPECT_TRUE(entry.contains("\nMimeType=application/pdf;\n"));
    EXPECT_TRUE(entry.contains("\nExec=palvex_pdf %F\n"));

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty()) {
        GTEST_SKIP() << "desktop-file-validate is missing (scripts/install-deps installs desktop-file-utils)";
    }
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(validator, {path});
    ASSERT_TRUE(check.waitForFinished(60000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();
    EXPECT_EQ(check.readAll(), QByteArray()); // no warnings either
}

} // namespace
