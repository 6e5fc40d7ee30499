/*
 * Converts an office document to PDF by choosing between a scriptable office program and
 * LibreOffice. convert checks the paths, derives the route from the source's extension and looks
 * up both programs. Where the office program goes first, LibreOffice is the fallback if it fails.
 */
#include "conversion/office_to_pdf_converter.h"

#include "conversion/localized_description.h"
#include "conversion/office_paths.h"
#include "conversion/private_files.h"
#include "conversion/valid_pdf.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

// Only LibreOffice can serve a missing program on Linux, whatever the document kind.
const QString libreOfficeName = QStringLiteral("LibreOffice");

struct Route {
    enum class Kind { docx, xlsx, pptx };
    Kind kind;
    std::optional<QString> bundleId;
};

// The extension decides alone, in any letter case; the content is not looked at. Presentations
// carry no bundle identifier, so only LibreOffice can take them.
Route routeFor(const QString& source)
{
    const QString extension = QFileInfo(source).suffix().toLower();
    if (extension == QLatin1String("docx")) {
        return {Route::Kind::docx, OfficeApplications::wordBundleId};
    }
    if (extension == QLatin1String("xlsx")) {
        return {Route::Kind::xlsx, OfficeApplications::excelBundleId};
    }
    if (extension == QLatin1String("pptx")) {
        return {Route::Kind::pptx, std::nullopt};
    }
    throw OfficeToPdfError(OfficeToPdfError::Case::invalidPaths);
}

bool isExecutableFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // The regular file test is needed because folders usually pass the X_OK check too. stat
    // follows links, so a link to the program is accepted.
    return ::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(native.constData(), X_OK) == 0;
}

} // namespace

OfficeToPdfConverter::OfficeToPdfConverter() : OfficeToPdfConverter(Settings{}) {}

OfficeToPdfConverter::OfficeToPdfConverter(Settings settings) : settings_(std::move(settings)) {}

std::optional<QString> OfficeToPdfConverter::installedLibreOffice() const
{
    // The order of the locations is the order of preference: the first executable one wins.
    for (const QString& location : settings_.libreOfficeLocations) {
        if (isExecutableFile(location)) {
            return location;
        }
    }
    return std::nullopt;
}

void OfficeToPdfConverter::convert(const QString& sourcePath, const QString& outputPath) const
{
    // The text checks run on the paths as given, before cleaning, and the file checks on the
    // cleaned paths that the converters receive.
    checkOfficePaths(sourcePath, outputPath, std::nullopt);
    const QString source = standardizedPath(sourcePath);
    const QString output = standardizedPath(outputPath);
    const Route route = routeFor(source);
    checkOfficeFiles(source, output);

    const auto office = route.bundleId ? settings_.officeApplications->find(*route.bundleId) : std::nullopt;
    const auto soffice = installedLibreOffice();
    // Spreadsheets prefer LibreOffice even when the spreadsheet program is found. That program is
    // used only without LibreOffice, so a spreadsheet never has a fallback.
    if (route.kind == Route::Kind::xlsx && soffice) {
        convertWithLibreOffice(source, output, *soffice);
        return;
    }
    if (!office) {
        if (!soffice) {
            throw OfficeToPdfError::applicationMissing(libreOfficeName);
        }
        convertWithLibreOffice(source, output, *soffice);
        return;
    }

    std::exception_ptr officeError;
    try {
        convertWithOffice(source, output, *route.bundleId, *office);
        return;
    } catch (...) {
        // Kept rather than rethrown at once, because the final error reports both failures if
        // LibreOffice fails as well.
        officeError = std::current_exception();
    }
    // A file the office program left at the output stays there, and stops the fallback.
    if (!soffice || existsNoFollow(output)) {
        std::rethrow_exception(officeError);
    }
    try {
        convertWithLibreOffice(source, output, *soffice);
    } catch (...) {
        throw OfficeToPdfError::allConvertersFailed(localizedDescription(officeError),
                                                    localizedDescription(std::current_exception()));
    }
}

void OfficeToPdfConverter::convertWithOffice(const QString& source, const QString& output, const QString& bundleId,
                                             const QString& application) const
{
    settings_.officeApplications->convert(source, output, bundleId, application);
    // Returning without an exception does not prove that a PDF was written, so the output is
    // checked. The error thrown here reaches convert's handler like any other failure of the
    // program.
    if (!validPdf(output)) {
        throw OfficeToPdfError(OfficeToPdfError::Case::outputMissing);
    }
}

} // namespace host
