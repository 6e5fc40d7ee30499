/*
 * Runs qpdf and a Python script as child processes and turns their JSON output into Qt values that
 * tests compare with what the writer was asked for. runProgram carries each call, and an exit code
 * of 0 is the one sign of success. makeSource looks for the tools first, then makes the fixture,
 * then keeps its bytes, so later comparisons have a baseline.
 */
#include "pdf/annotation_oracles.h"

#include "support/test_support.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

namespace app::testing {
namespace {

// Debian's python3-pikepdf belongs to the system's interpreter, whatever else PATH offers first.
const QString systemPython = QStringLiteral("/usr/bin/python3");

QString oracleScript() { return sourceDir() + QStringLiteral("/palvex_pdf/tests/pdf/annotation_oracle.py"); }

struct Finished {
    // Stays -1 when the program cannot start, runs out of time or crashes, so callers need only
    // compare with 0.
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

Finished runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    Finished finished;
    if (!process.waitForFinished(120'000)) {
        // The second wait lets the killed child end before the QProcess is destroyed; the result
        // returned keeps its -1.
        process.kill();
        process.waitForFinished();
        return finished;
    }
    finished.output = process.readAllStandardOutput();
    finished.errors = process.readAllStandardError();
    // After a crash QProcess's exit code means nothing, so it is not passed on.
    finished.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return finished;
}

// A reference such as "5 0 R" is looked up under the key "obj:5 0 R". An unknown reference, or an
// object without a dictionary as its value, gives an empty object.
QJsonObject objectValue(const QJsonObject& objects, const QString& reference)
{
    return objects.value(QStringLiteral("obj:") + reference).toObject().value(QStringLiteral("value")).toObject();
}

} // namespace

QString missingAnnotationOracles()
{
    if (QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty()) {
        return QStringLiteral("qpdf is missing (scripts/install-deps installs it)");
    }
    // The import is really run, since an interpreter without the module would fail only later.
    if (!QFileInfo::exists(systemPython) || runProgram(systemPython, {QStringLiteral("-c"), QStringLiteral("import pikepdf")}).exitCode != 0) {
        return QStringLiteral("python3-pikepdf is missing (scripts/install-deps installs it)");
    }
    return {};
}

void makeAnnotationFixture(const QStringList& arguments)
{
    const Finished made = runProgram(systemPython, QStringList{oracleScript()} + arguments);
    // ASSERT leaves only this function; the caller goes on after a failure.
    ASSERT_EQ(made.exitCode, 0) << made.errors.toStdString();
}

QList<QJsonArray> pikepdfAnnotations(const QStringList& paths)
{
    const Finished dumped = runProgram(systemPython, QStringList{oracleScript(), QStringLiteral("dump")} + paths);
    EXPECT_EQ(dumped.exitCode, 0) << dumped.errors.toStdString();
    QList<QJsonArray> files;
    for (const QByteArray& line : dumped.output.split('\n')) {
        // The newline after the last array leaves an empty piece, which must not count as a file.
        if (!line.isEmpty()) {
            files.append(QJsonDocument::fromJson(line).array());
        }
    }
    EXPECT_EQ(files.size(), paths.size());
    return files;
}

bool qpdfChecks(const QString& path) { return runProgram(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}).exitCode == 0; }

QList<QList<QJsonObject>> qpdfAnnotations(const QString& path)
{
    const Finished json = runProgram(QStringLiteral("qpdf"), {QStringLiteral("--json=2"), QStringLiteral("--json-key=pages"),
                                                             QStringLiteral("--json-key=qpdf"), path});
    EXPECT_EQ(json.exitCode, 0) << json.errors.toStdString();
    const QJsonObject root = QJsonDocument::fromJson(json.output).object();
    const QJsonObject objects = root.value(QStringLiteral("qpdf")).toArray().at(1).toObject();
    QList<QList<QJsonObject>> pages;
    for (const QJsonValue& page : root.value(QStringLiteral("pages")).toArray()) {
        const QJsonObject dictionary = objectValue(objects, page.toObject().value(QStringLiteral("object")).toString());
        QJsonValue annots = dictionary.value(QStringLiteral("/Annots"));
        // /Annots may be a reference to an array instead of the array itself. A page without it
        // still adds an empty list, so list positions stay page indices.
        if (annots.isString()) {
            annots = objects.value(QStringLiteral("obj:") + annots.toString()).toObject().value(QStringLiteral("value"));
        }
        QList<QJsonObject> annotations;
        for (const QJsonValue& entry : annots.toArray()) {
            annotations.append(entry.isString() ? objectValue(objects, entry.toString()) : entry.toObject());
        }
        pages.append(annotations);
    }
    return pages;
}

void AnnotationFixtureTest::makeSource(const QString& command, const QStringList& arguments)
{
    // The skip returns from here only, but when SetUp is the caller GoogleTest does not run the
    // test body.
    if (const QString missing = missingAnnotationOracles(); !missing.isEmpty()) {
        GTEST_SKIP() << missing.toStdString();
    }
    makeAnnotationFixture(QStringList{command, source_} + arguments);
    original_ = readFile(source_);
}

QList<double> jsonNumbers(const QJsonValue& value)
{
    QList<double> numbers;
    for (const QJsonValue& item : value.toArray()) {
        numbers.append(item.toDouble());
    }
    return numbers;
}

} // namespace app::testing
