#pragma once

#include <QString>
#include <QStringList>

namespace app {

// One entry of a file panel's type menu: a label ("PDF"), the extensions it accepts and the MIME
// types it stands for. File names match in any letter case ("Scan.PDF" is a PDF); the panel is
// told to match its filter that way.
struct FileTypeGroup {
    QString label;
    // Without the dot, in lower case.
    QStringList extensions;
    QStringList mimeTypes = {};

    // The one group of PDF files.
    static FileTypeGroup pdf();

    // Whether `fileName` ends in ".<extension>" of the group, in any letter case.
    [[nodiscard]] bool matches(const QString& fileName) const;
    // The name filter of the group for QFileDialog as the user reads it: "PDF (*.pdf)".
    [[nodiscard]] QString nameFilter() const;

    friend bool operator==(const FileTypeGroup&, const FileTypeGroup&) = default;
};

} // namespace app
