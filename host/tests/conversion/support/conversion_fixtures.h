#pragma once

#include "conversion/diagnostic_json.h"
#include "conversion/office_applications.h"
#include "conversion/office_to_pdf_error.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace host::testing {

inline QString fixture(const QString& name)
{
    return QStringLiteral(VELMORA_SOURCE_DIR "/testdata/conversion/") + name;
}

// One page of a fixture PDF: its text, MediaBox size in points and /Rotate.
struct FixturePage {
    QString text = QStringLiteral("page");
    double width = 612;
    double height = 792;
    int rotate = 0;
};

// A well-formed PDF with the given pages, each showing its text.
inline QByteArray pdfWithPages(const QList<FixturePage>& pages)
{
    QList<QByteArray> objects;
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    QByteArray kids;
    const int first = 4;
    for (int i = 0; i < pages.size(); ++i) {
        kids += QByteArray::number(first + 2 * i) + " 0 R ";
    }
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    for (int i = 0; i < pages.size(); ++i) {
        const FixturePage& page = pages[i];
        const QByteArray content = "BT /F1 24 Tf 72 720 Td (" + page.text.toLatin1() + ") Tj ET";
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(page.width, 'g', 17) + " " +
                       QByteArray::number(page.height, 'g', 17) + "] " +
                       (page.rotate != 0 ? "/Rotate " + QByteArray::number(page.rotate) + " " : QByteArray()) +
                       "/Resources << /Font << /F1 3 0 R >> >> /Contents " + QByteArray::number(first + 2 * i + 1) + " 0 R >>";
        objects << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
    }
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) {
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// A well-formed Letter-size PDF with one page per text, each page showing its text.
inline QByteArray minimalPdf(const QStringList& pageTexts = {QStringLiteral("page")})
{
    QList<FixturePage> pages;
    for (const QString& text : pageTexts) {
        pages.push_back({text});
    }
    return pdfWithPages(pages);
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An executable shell script; `body` follows the "#!/bin/sh" line.
inline QString writeScript(const QString& path, const QByteArray& body)
{
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A fake `soffice`: `body` runs with the seven arguments; $6 is the result folder and $7 the
// source copy, and `$stem` the source copy's name without its extension.
inline QString writeFakeSoffice(const QString& folder, const QByteArray& body)
{
    return writeScript(folder + QStringLiteral("/soffice"),
                       "outdir=\"$6\"; source=\"$7\"; name=$(basename \"$source\"); stem=\"${name%.*}\"\n" + body);
}

// A fake `soffice` that "converts" by copying a PDF into the result folder.
inline QString writeCopyingSoffice(const QString& folder, const QString& pdf)
{
    return writeFakeSoffice(folder, "cp '" + pdf.toUtf8() + "' \"$outdir/$stem.pdf\"");
}

// Names in a folder that begin with a dot and the prefix: work folders left behind.
inline QStringList hiddenEntries(const QString& folder, const QString& prefix)
{
    return QDir(folder).entryList({prefix + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

inline std::optional<QString> tool(const char* name)
{
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

// Standard output of a program run to its end.
inline QString toolOutput(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A diagnostic map compared as sorted JSON, so key order does not matter.
inline nlohmann::json diagnosticJson(const channels::EncodableMap& map) { return sortedJsonOf(map).value(); }

// Office programs that can be found and told how to behave; every call is recorded.
class FakeOfficeApplications : public OfficeApplications {
public:
    struct Conversion {
        QString source;
        QString output;
        QString bundleId;
        QString application;
    };

    std::optional<QString> find(const QString& bundleId) const override
    {
        for (const auto& [id, application] : installed) {
            if (id == bundleId) {
                return application;
            }
        }
        return std::nullopt;
    }
    void convert(const QString& source, const QString& output, const QString& bundleId,
                 const QString& application) override
    {
        conversions.push_back({source, output, bundleId, application});
        onConvert(source, output);
    }
    void probe(const QString& bundleId) override
    {
        probes.push_back(bundleId);
        if (probeError) {
            throw *probeError;
        }
    }
    void closeOwnedDocument(const QString& source) override
    {
        closes.push_back(source);
        if (closeError) {
            throw *closeError;
        }
    }

    std::vector<std::pair<QString, QString>> installed;
    // By default the program writes a valid PDF.
    std::function<void(const QString& source, const QString& output)> onConvert =
        [](const QString&, const QString& output) { writeFile(output, minimalPdf()); };
    std::optional<OfficeToPdfError> probeError;
    std::optional<OfficeToPdfError> closeError;

    std::vector<Conversion> conversions;
    QStringList probes;
    QStringList closes;
};

} // namespace host::testing

namespace host {

// Readable failures: the case, its description and its values.
inline void PrintTo(const OfficeToPdfError& error, std::ostream* out)
{
    *out << "OfficeToPdfError(" << static_cast<int>(error.kind()) << ", \"" << error.description().toStdString()
         << "\", \"" << error.text().toStdString() << "\", " << error.code().value_or(-999999) << ", "
         << error.secondCode().value_or(-999999) << ")";
}

} // namespace host
