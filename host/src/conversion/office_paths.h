#pragma once

#include <QString>

#include <optional>

namespace host {

// The checks the office conversions and the preview run before touching any file.

// Both paths absolute, the output ending in ".pdf" and, when given, the source ending in
// `sourceSuffix` (any letter case), no line feed or carriage return in either (the source
// first). Throws OfficeToPdfError invalidPaths.
void checkOfficePaths(const QString& source, const QString& output, const std::optional<QString>& sourceSuffix);

// "." and ".." segments and repeated slashes removed, without resolving links.
QString standardizedPath(const QString& path);

// The source is there and not a folder (sourceMissing); nothing, not even a dangling link, is at
// the output (outputExists); the output's folder exists (outputDirectoryMissing).
void checkOfficeFiles(const QString& source, const QString& output);

} // namespace host
