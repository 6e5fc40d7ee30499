/*
 * Rejects unusable paths before a conversion starts, first by their text alone and then against
 * the file system. Each failed check throws its own case of OfficeToPdfError.
 */
#include "conversion/office_paths.h"

#include "conversion/office_to_pdf_error.h"
#include "conversion/private_files.h"

#include <QDir>
#include <QFileInfo>

namespace host {
namespace {

bool hasLineBreak(const QString& path)
{
    return path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r'));
}

} // namespace

// The source is lowercased before the comparison, so the suffix must be given in lower case:
// ".docx" accepts "/a/B.DOCX", while ".DOCX" would match nothing.
void checkOfficePaths(const QString& source, const QString& output, const std::optional<QString>& sourceSuffix)
{
    const bool valid = source.startsWith(QLatin1Char('/')) && output.startsWith(QLatin1Char('/')) &&
                       (!sourceSuffix || source.toLower().endsWith(*sourceSuffix)) &&
                       output.toLower().endsWith(QLatin1String(".pdf")) && !hasLineBreak(source) &&
                       !hasLineBreak(output);
    if (!valid) {
        throw OfficeToPdfError(OfficeToPdfError::Case::invalidPaths);
    }
}

QString standardizedPath(const QString& path) { return QDir::cleanPath(path); }

void checkOfficeFiles(const QString& source, const QString& output)
{
    // The order decides which error is reported when several checks fail: a missing source comes
    // before an occupied output.
    if (!isExistingNonFolder(source)) {
        throw OfficeToPdfError(OfficeToPdfError::Case::sourceMissing);
    }
    if (existsNoFollow(output)) {
        throw OfficeToPdfError(OfficeToPdfError::Case::outputExists);
    }
    if (!isFolder(QFileInfo(output).path())) {
        throw OfficeToPdfError(OfficeToPdfError::Case::outputDirectoryMissing);
    }
}

} // namespace host
