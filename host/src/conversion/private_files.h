#pragma once

#include <QString>

namespace host {

// File steps of the conversions' private work folders. Failures throw app::FileSystemException
// carrying the operating-system error number.

// A new random UUID in its upper-case 36-character text form, for work-folder names.
QString upperCaseUuid();

// Creates the folder with mode 0700; with `parents`, missing parents are created 0700 as well.
// The folder itself must not exist yet.
void createPrivateFolder(const QString& path, bool parents);

// Copies a file to a new file created with mode 0600 (never widened and narrowed afterwards).
void copyToPrivateFile(const QString& source, const QString& target);

// Whether anything, even a dangling link, is at the path.
bool existsNoFollow(const QString& path);
// Whether the path names something that is not a folder (links followed).
bool isExistingNonFolder(const QString& path);
bool isFolder(const QString& path);

// Removes the work folder (app::removeTree) on every way out of a scope, ignoring errors: nothing more can be done
// about a folder that will not go.
class WorkFolderGuard {
public:
    explicit WorkFolderGuard(QString path) : path_(std::move(path)) {}
    ~WorkFolderGuard();
    WorkFolderGuard(const WorkFolderGuard&) = delete;
    WorkFolderGuard& operator=(const WorkFolderGuard&) = delete;

private:
    QString path_;
};

} // namespace host
