// One images-to-PDF or page-images conversion on the application side, for compare_images.py:
//   image_conversion_bench images OUTPUT.pdf IMAGE...
//   image_conversion_bench pages SOURCE.pdf OUTPUT.zip
// Exits 0 on success; on failure prints the error and exits 1.

#include "palvex_pdf/conversion/image_pdf_converter.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

int main(int argc, char** argv)
{
    const bool images = argc >= 4 && std::strcmp(argv[1], "images") == 0;
    const bool pages = argc == 4 && std::strcmp(argv[1], "pages") == 0;
    if (!images && !pages) {
        std::fprintf(stderr, "usage: image_conversion_bench images OUTPUT.pdf IMAGE... | pages SOURCE.pdf OUTPUT.zip\n");
        return 2;
    }
    // A user converts pictures inside the running application, so its start is no part of the
    // conversion: pictures to PDF need no window system, and a GUI application would load a
    // platform plugin on start and read the whole font configuration on exit. Drawing pages keeps
    // the GUI application, as in the program.
    const std::unique_ptr<QCoreApplication> application =
        images ? std::make_unique<QCoreApplication>(argc, argv) : std::make_unique<QGuiApplication>(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const app::ImagePdfConverter converter;
    int status = 0;
    auto run = [&]() -> QCoro::Task<> {
        try {
            QCoro::Task<QString> conversion = images ? converter.imagesToPdf(arguments.mid(3), arguments[2])
                                                     : converter.pdfToImagesZip(arguments[2], arguments[3], app::PdfRasterFormat::png, 2.0);
            (void)co_await std::move(conversion);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            status = 1;
        }
        QCoreApplication::exit(status);
    };
    std::optional<QCoro::Task<>> task;
    QTimer::singleShot(0, [&] { task.emplace(run()); });
    return QCoreApplication::exec();
}
