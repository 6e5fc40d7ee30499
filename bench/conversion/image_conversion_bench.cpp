// One images-to-PDF or page-images conversion on the application side, for compare_images.py:
//   image_conversion_bench images OUTPUT.pdf IMAGE...
//   image_conversion_bench pages SOURCE.pdf OUTPUT.zip
// Exits 0 on success; on failure prints the error and exits 1.

#include "palvex_pdf/conversion/image_pdf_converter.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <optional>

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    const bool images = arguments.size() >= 4 && arguments[1] == QLatin1String("images");
    const bool pages = arguments.size() == 4 && arguments[1] == QLatin1String("pages");
    if (!images && !pages) {
        std::fprintf(stderr, "usage: image_conversion_bench images OUTPUT.pdf IMAGE... | pages SOURCE.pdf OUTPUT.zip\n");
        return 2;
    }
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
        QGuiApplication::exit(status);
    };
    std::optional<QCoro::Task<>> task;
    QTimer::singleShot(0, [&] { task.emplace(run()); });
    return QGuiApplication::exec();
}
