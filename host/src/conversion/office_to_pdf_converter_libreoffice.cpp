// The LibreOffice route: a private copy of the document, a fresh profile and a log in a hidden
// work folder beside the output, `soffice` without a window under a time limit, and the checked
// PDF published without replacing anything.

#include "conversion/office_to_pdf_converter.h"

#include "child_process.h"
#include "conversion/private_files.h"
#include "conversion/valid_pdf.h"

#include <palvex_pdf/core/durable_file.h>
#include <palvex_pdf/core/private_temp.h>
#include <palvex_pdf/core/unique_fd.h>

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

#include <array>
#include <fcntl.h>
#include <unistd.h>

namespace host {
namespace {

constexpr qsizetype logWindowBytes = 65536;

struct WorkFolder {
    explicit WorkFolder(const QString& source, const QString& output)
        : root(QFileInfo(output).path() + QStringLiteral("/.office-to-pdf-") + upperCaseUuid()),
          results(root + QStringLiteral("/pdf")), profile(root + QStringLiteral("/profile")),
          sourceCopy(root + QLatin1Char('/') + QFileInfo(source).fileName()), log(root + QStringLiteral("/soffice.log")),
          expectedPdf(results + QLatin1Char('/') + QFileInfo(source).completeBaseName() + QStringLiteral(".pdf"))
    {
    }
    QString root;
    QString results;
    QString profile;
    QString sourceCopy;
    QString log;
    QString expectedPdf;
};

QStringList sofficeArguments(const WorkFolder& work)
{
    return {QStringLiteral("-env:UserInstallation=") +
                QUrl::fromLocalFile(work.profile + QLatin1Char('/')).toString(QUrl::FullyEncoded),
            QStringLiteral("--headless"),
            QStringLiteral("--convert-to"),
            QStringLiteral("pdf"),
            QStringLiteral("--outdir"),
            work.results,
            work.sourceCopy};
}

// Nothing of the host's environment reaches LibreOffice: its home and temporary files stay in the
// work folder and go with it.
QStringList sofficeEnvironment(const WorkFolder& work)
{
    return {QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin"), QStringLiteral("LANG=C.UTF-8"),
            QStringLiteral("HOME=") + work.root, QStringLiteral("TMPDIR=") + work.root};
}

// A cut at the window's end may split the last character; that is the cut's doing, not the log's.
QByteArray withoutCutCharacter(QByteArray bytes)
{
    for (qsizetype back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes.at(bytes.size() - back));
        if ((byte & 0xC0) != 0x80) {
            const qsizetype needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            if (needed > back) {
                bytes.chop(back);
            }
            break;
        }
    }
    return bytes;
}

} // namespace

QString OfficeToPdfConverter::safeMissingPdfReason(const QString& logPath)
{
    static const std::array<std::pair<std::array<const char*, 2>, const char*>, 3> phrases{{
        {{"source file could not be loaded", nullptr}, "input_load_failed"},
        {{"no export filter", "unknown filter"}, "export_filter_missing"},
        {{"error: please verify input parameters", "impl_store"}, "export_failed"},
    }};
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly)) {
        return QStringLiteral("no_pdf");
    }
    QByteArray bytes = log.read(logWindowBytes);
    if (bytes.size() == logWindowBytes) {
        bytes = withoutCutCharacter(std::move(bytes));
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        text.clear();
    }
    text = text.toLower();
    for (const auto& [words, reason] : phrases) {
        for (const char* phrase : words) {
            if (phrase != nullptr && text.contains(QLatin1String(phrase))) {
                return QString::fromLatin1(reason);
            }
        }
    }
    return QStringLiteral("no_pdf");
}

void OfficeToPdfConverter::convertWithLibreOffice(const QString& source, const QString& output,
                                                  const QString& soffice) const
{
    const WorkFolder work(source, output);
    createPrivateFolder(work.root, true);
    // It holds a copy of the document: a run killed before the guard below removes it leaves it
    // to the next start's sweep.
    const app::PendingStagingFile recorded(work.root);
    const WorkFolderGuard removeWork(work.root);
    createPrivateFolder(work.results, false);
    createPrivateFolder(work.profile, false);
    copyToPrivateFile(source, work.sourceCopy);

    // Declared after the guard, so the log is closed before the folder goes.
    const app::UniqueFd log(
        ::open(QFile::encodeName(work.log).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!log.valid()) {
        throw OfficeToPdfError::libreOfficeFailed(QStringLiteral("No se pudo crear el registro temporal."));
    }

    std::optional<ChildProcess> process;
    try {
        process.emplace(ChildProcessSpec{soffice, sofficeArguments(work), sofficeEnvironment(work), log.get(), log.get()});
    } catch (const ProcessStartError& e) {
        throw OfficeToPdfError::libreOfficeRunFailed(posixErrorDomain, e.osErrno());
    }
    const auto end = process->waitFor(settings_.libreOfficeLimit);
    // `soffice` is a script that starts the real program: the whole group goes, also after a
    // normal end, before anything reads or removes the folder they write into.
    process->endGroup(settings_.terminationGrace);
    if (!end) {
        throw OfficeToPdfError(OfficeToPdfError::Case::libreOfficeTimedOut);
    }
    if (end->status != 0) {
        throw OfficeToPdfError::libreOfficeProcessExit(end->status, end->reason);
    }
    if (!existsNoFollow(work.expectedPdf)) {
        throw OfficeToPdfError::libreOfficeNoPdf(safeMissingPdfReason(work.log));
    }
    if (!validPdf(work.expectedPdf)) {
        throw OfficeToPdfError(OfficeToPdfError::Case::libreOfficeInvalidPdf);
    }
    app::DurableFile::publishNoReplace(work.expectedPdf, output);
}

} // namespace host
