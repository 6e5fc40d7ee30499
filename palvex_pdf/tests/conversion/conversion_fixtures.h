#pragma once

#include <QByteArray>
#include <QString>

namespace app::testing {

struct TextPdfShape {
    int pages = 1;
    double width = 612;
    double height = 792;
    int rotate = 0;
    // Pages draw only a rectangle.
    bool withoutText = false;
};

// A PDF whose pages each show "Page N lantern" in Helvetica near the top left.
QByteArray textPdf(const TextPdfShape& shape = {});

// A fixture file under testdata/.
QByteArray fixture(const QString& relativePath);

} // namespace app::testing
