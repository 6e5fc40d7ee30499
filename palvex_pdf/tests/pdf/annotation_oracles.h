#pragma once

// Independent views of annotated files for the annotation tests: fixtures made and files read back
// by pikepdf (annotation_oracle.py beside this file), and qpdf's own JSON of the pages' /Annots.
// A test that needs them skips when they are missing.

#include "support/test_support.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace app::testing {

// Empty when pikepdf and qpdf are both there, else what is missing.
QString missingAnnotationOracles();

// Runs annotation_oracle.py with the arguments (a fixture command); fails the test on an error.
void makeAnnotationFixture(const QStringList& arguments);

// Per file: per page, the annotations as pikepdf reads them (see annotation_oracle.py).
QList<QJsonArray> pikepdfAnnotations(const QStringList& paths);

// qpdf --check passed.
bool qpdfChecks(const QString& path);

// Per page, the annotation dictionaries of /Annots as qpdf --json gives them ("/Subtype": "/Text").
QList<QList<QJsonObject>> qpdfAnnotations(const QString& path);

// The numbers of a JSON array.
QList<double> jsonNumbers(const QJsonValue& value);

// A test on one fixture made by annotation_oracle.py in a fresh folder; skipped without the oracles.
class AnnotationFixtureTest : public ::testing::Test {
protected:
    // The fixture command and the arguments after its output path.
    void makeSource(const QString& command, const QStringList& arguments = {});
    [[nodiscard]] QString out(const QString& name) const { return dir_.file(name); }

    TempFolder dir_;
    const QString source_ = dir_.file(QStringLiteral("source.pdf"));
    // The source's bytes as made, for showing that it was never written.
    QByteArray original_;
};

} // namespace app::testing
