#pragma once

// The independent readers the Word conversion's output is checked with: unzip, xmllint and
// python3-docx. A test that needs one skips when it is missing.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace app::testing {

struct ToolRun {
    int exitCode = -1;
    QByteArray output;
};

// Runs a program with arguments (no shell) and waits up to `timeoutMs`; exit code -1 when it
// could not start or did not finish.
ToolRun runTool(const QString& program, const QStringList& arguments, int timeoutMs = 300'000);
[[nodiscard]] bool haveTool(const QString& program);
[[nodiscard]] bool havePythonDocx();
// Debian's own interpreter, which has the Debian Python packages the oracles import.
QString systemPython();

// The entry names of a ZIP file, in order.
QStringList zipEntries(const QString& zipPath);
// One entry's bytes.
QByteArray zipEntry(const QString& zipPath, const QString& entry);
// `unzip -t`, then `xmllint --noout` on every XML part; empty when all pass, else what failed.
QString packageProblems(const QString& docxPath);
// The text of every text box of the document as python3-docx reads it, one paragraph a line.
QString pythonDocxText(const QString& docxPath);

} // namespace app::testing

#include <ostream>

// Failure messages show texts as texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
