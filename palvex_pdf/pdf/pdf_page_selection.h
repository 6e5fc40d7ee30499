#pragma once

#include <QString>

namespace app {

// One page chosen in the library's page-merge dialog: the file it comes from and its zero-based
// index there.
struct PdfPageSelection {
    QString path;
    qint64 pageIndex = 0;

    friend bool operator==(const PdfPageSelection&, const PdfPageSelection&) = default;
};

} // namespace app
