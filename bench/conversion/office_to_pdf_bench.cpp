// One office conversion or DOCX preview through the host's route, for compare_office.py:
//   office_to_pdf_bench convert|preview SOURCE OUTPUT
// Exits 0 on success; on failure prints the error's text and exits 1.

#include "conversion/office_to_pdf_converter.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4 || (arguments[1] != QLatin1String("convert") && arguments[1] != QLatin1String("preview"))) {
        std::fprintf(stderr, "usage: office_to_pdf_bench convert|preview SOURCE OUTPUT\n");
        return 2;
    }
    try {
        const host::OfficeToPdfConverter converter;
        if (arguments[1] == QLatin1String("convert")) {
            converter.convert(arguments[2], arguments[3]);
        } else {
            converter.renderDocxPreview(arguments[2], arguments[3]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
