#pragma once

#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace app::testing {

// A fresh folder removed after the test.
class TempFolder {
public:
    TempFolder() { EXPECT_TRUE(dir_.isValid()); }
    [[nodiscard]] QString path() const { return dir_.path(); }
    [[nodiscard]] QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

// Sets an environment variable for the life of the object, then puts back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QString& value) : name_(name), previous_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, QFile::encodeName(value));
    }
    ~ScopedEnvironment() { had_ ? (void)qputenv(name_, previous_) : (void)qunsetenv(name_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    QByteArray previous_;
    bool had_;
};

// Whole content of a file, or a null array when it cannot be read.
QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

// A PDF file of the objects, numbered from 1 (object 1 the catalogue), after `header`, with a
// correct cross-reference table.
QByteArray pdfOfObjects(const QList<QByteArray>& objects, const QByteArray& header = "%PDF-1.4\n");

// A PDF of `pages` pages whose page k shows "<label> p<k>", so pdftotext tells the pages apart.
// `catalogExtra` goes into the catalogue; the `extra` objects are numbered 4, 5, ... for it to
// refer to.
QByteArray labelledPdf(const QByteArray& label, int pages, const QByteArray& catalogExtra = {}, const QList<QByteArray>& extra = {});

// One US-letter page whose lines show `rows` of cells 90 points apart, in 10-point Helvetica:
// a table the PDF-to-Excel conversion finds.
QByteArray tablePdf(const QList<QList<QByteArray>>& rows);

// Files named "*.partial-*" in the folder: what publishing a new file must never leave behind.
QStringList partialFilesIn(const QString& folder);

// The error of kind Error that the task ends with; a task that succeeds, or fails with another
// kind, throws std::logic_error instead, which fails the test.
template <typename Error, typename T> Error failureOfTask(QCoro::Task<T> task)
{
    try {
        (void)run(std::move(task));
    } catch (const Error& e) {
        return e;
    }
    throw std::logic_error("the call succeeded or failed otherwise");
}

// Root of the source tree, for fixtures under testdata/.
inline QString sourceDir() { return QStringLiteral(VELMORA_SOURCE_DIR); }

} // namespace app::testing
