/*
 * Runs command-line programs and turns what they print into values a test can compare. The archive
 * and document readers all go through runTool, which reports a failure in its result instead of
 * throwing. A failed run therefore reaches callers as an exit code other than zero, and often as
 * an empty list, empty bytes or empty text. The package check builds on the listing and extraction
 * helpers, handing one part at a time to the XML parser.
 */
#include "conversion/docx_oracles.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace app::testing {

ToolRun runTool(const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    // Keeps error output out of the result, so a tool's warnings cannot mix with the bytes of an
    // extracted entry.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForStarted(10'000)) {
        return run;
    }
    // Gives the program end of file on its input, so one that reads from it does not hang until
    // the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Killing only asks for the end; this waits for it before the QProcess is destroyed. The
        // result keeps its -1 and partial output is dropped.
        process.waitForFinished();
        return run;
    }
    run.output = process.readAllStandardOutput();
    // After a crash the exit code means nothing, so -1 replaces it, though the output read so far
    // is kept.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

bool haveTool(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

// Debian's python3-docx belongs to the system's interpreter, whatever else PATH offers first.
QString systemPython()
{
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

bool havePythonDocx() { return runTool(systemPython(), {QStringLiteral("-c"), QStringLiteral("import docx")}).exitCode == 0; }

QStringList zipEntries(const QString& zipPath)
{
    const ToolRun run = runTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zipPath});
    return QString::fromUtf8(run.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray zipEntry(const QString& zipPath, const QString& entry)
{
    // unzip reads entry names as patterns: "[Content_Types].xml" needs its brackets escaped.
    QString pattern = entry;
    pattern.replace(QLatin1Char('['), QLatin1String("\\[")).replace(QLatin1Char(']'), QLatin1String("\\]"));
    return runTool(QStringLiteral("unzip"), {QStringLiteral("-p"), zipPath, pattern}).output;
}

QString packageProblems(const QString& docxPath)
{
    if (runTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), docxPath}).exitCode != 0) {
        return QStringLiteral("unzip -t failed");
    }
    QTemporaryDir folder;
    for (const QString& entry : zipEntries(docxPath)) {
        if (!entry.endsWith(QLatin1String(".xml")) && !entry.endsWith(QLatin1String(".rels"))) {
            continue;
        }
        // Each entry overwrites the same file, since WriteOnly truncates it, and the folder goes
        // away with its object.
        const QString part = folder.filePath(QStringLiteral("part.xml"));
        QFile file(part);
        if (!file.open(QIODevice::WriteOnly) || file.write(zipEntry(docxPath, entry)) < 0) {
            return QStringLiteral("cannot write ") + entry;
        }
        // Flushes the buffered bytes before xmllint opens the file. An entry unzip could not
        // deliver is empty here, and xmllint refuses an empty document.
        file.close();
        if (runTool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), part}).exitCode != 0) {
            return QStringLiteral("xmllint refused ") + entry;
        }
    }
    return {};
}

QString pythonDocxText(const QString& docxPath)
{
    // Text boxes live inside the body's drawings, which python-docx leaves as raw XML: walk it.
    static const QString script = QStringLiteral(
        "import sys, docx\n"
        "d = docx.Document(sys.argv[1])\n"
        "ns = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'\n"
        "for p in d.element.body.iter(ns + 'p'):\n"
        "    if p.getparent().tag == ns + 'txbxContent':\n"
        "        print(''.join(t.text or '' for t in p.iter(ns + 't')))\n"
        "s = d.sections[0]\n"
        "print('SECTION', s.page_width.pt, s.page_height.pt, len(d.sections))\n");
    const ToolRun run = runTool(systemPython(), {QStringLiteral("-c"), script, docxPath});
    // A successful run prints at least the SECTION line, such as "SECTION 612.0 792.0 1" for one
    // letter-size section, so empty text means the script failed.
    return run.exitCode == 0 ? QString::fromUtf8(run.output) : QString();
}

} // namespace app::testing
