// The scanning work that is ours, one run a process:
//   scanner_bench page <in.ppm> <out.jpg>   a binary PPM cut into bands of whole rows of at most
//                                           1 MiB (as the device layer sends them), taken into the
//                                           page raster and encoded as the page's JPEG;
//   scanner_bench pdf <out.pdf> <in.jpg>... the A4 PDF of the JPEG pages;
//   scanner_bench session <pages>           a scan session on the sheet (offscreen) over SANE's
//                                           first device of $SANE_CONFIG_DIR: each page from the
//                                           scan button to its JPEG held by the session.
// Prints the time of the work and the process's peak memory.
#include "peak_memory.h"

#include "scanner/desktop_document_scan_operation.h"
#include "scanner/sane_device_layer.h"
#include "scanner/scan_pdf_assembly.h"
#include "scanner/scan_raster.h"
#include "scanner/scan_sheet.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Read straight into the buffer, as a scanner's bands arrive in memory, without a second copy.
app::SecureBytes readAll(const char* path)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    app::SecureBytes bytes(static_cast<std::size_t>(file.size()));
    if (file.read(reinterpret_cast<char*>(bytes.data()), file.size()) != file.size()) {
        return {};
    }
    return bytes;
}

bool writeAll(const char* path, const app::SecureBytes& bytes)
{
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes.view().data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

// "P6 <width> <height> 255" and a single whitespace before the samples.
bool ppmHeader(const app::SecureBytes& ppm, int& width, int& height, std::size_t& offset)
{
    int maxValue = 0;
    int consumed = 0;
    const std::string head(reinterpret_cast<const char*>(ppm.data()), std::min<std::size_t>(ppm.size(), 64));
    if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &width, &height, &maxValue, &consumed) != 3 || maxValue != 255) {
        return false;
    }
    offset = static_cast<std::size_t>(consumed) + 1;
    return width > 0 && height > 0 && ppm.size() >= offset + static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height);
}

int page(const char* in, const char* out)
{
    const app::SecureBytes ppm = readAll(in);
    int width = 0;
    int height = 0;
    std::size_t offset = 0;
    if (!ppmHeader(ppm, width, height, offset)) {
        std::fprintf(stderr, "not a binary PPM of 8-bit samples\n");
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    const host::RasterInfo geometry { width, height, width * 3, 24, 8, 3, host::kPixelDataTypeRgb, false };
    const std::int64_t rowsPerBand = std::max<std::int64_t>(1, (1 << 20) / geometry.bytesPerRow);
    host::ScanRaster raster { host::ScannerSheetCopy() };
    for (std::int64_t row = 0; row < height; row += rowsPerBand) {
        host::ScanBand band;
        band.geometry = geometry;
        band.startRow = row;
        band.rowCount = std::min<std::int64_t>(rowsPerBand, height - row);
        band.dataSize = band.rowCount * geometry.bytesPerRow;
        band.data.emplace(ppm.data() + offset + row * geometry.bytesPerRow, static_cast<std::size_t>(band.dataSize));
        if (const std::optional<QString> message = raster.acceptBand(band)) {
            std::fprintf(stderr, "band refused: %s\n", qPrintable(*message));
            return 1;
        }
    }
    const std::optional<app::SecureBytes> jpeg = raster.finishRaster();
    raster.clearRaster();
    if (!jpeg || !writeAll(out, *jpeg)) {
        std::fprintf(stderr, "no page\n");
        return 1;
    }
    std::printf("page_seconds=%.3f peak_rss_MiB=%.1f\n", static_cast<double>(timer.nsecsElapsed()) / 1e9, app::bench::peakResidentMiB());
    return 0;
}

int pdf(const char* out, int count, char** inputs)
{
    std::vector<app::SecureBytes> pages;
    for (int i = 0; i < count; ++i) {
        pages.push_back(readAll(inputs[i]));
    }
    QElapsedTimer timer;
    timer.start();
    const host::RenderResult result = host::renderPDF(pages, host::ScannerSheetCopy());
    if (!result.succeeded() || !writeAll(out, *result.pdf)) {
        std::fprintf(stderr, "no PDF: %s\n", qPrintable(result.code));
        return 1;
    }
    std::printf("pdf_seconds=%.3f peak_rss_MiB=%.1f\n", static_cast<double>(timer.nsecsElapsed()) / 1e9, app::bench::peakResidentMiB());
    return 0;
}

// Runs the event loop until `done` holds or two minutes have passed.
bool waitUntil(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(120'000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return done();
}

int session(int argc, char** argv, int pages)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QWidget window;
    window.show();
    bool answered = false;
    host::DesktopDocumentScanOperation operation(
        host::ScannerSheetCopy(), std::make_unique<host::SaneDeviceLayer>(), [&answered](host::ScanOutcome) { answered = true; }, [] {});
    operation.begin(&window);
    if (!waitUntil([&operation] { return operation.sheet()->scanButton->isEnabled(); })) {
        std::fprintf(stderr, "no scanner ready\n");
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    double firstPage = 0;
    // Every capture runs whole (band, raster, JPEG) even once the PDF budget refuses its page, so
    // the peak is that of `pages` captures with at most one raster at a time.
    for (int page = 1; page <= pages; ++page) {
        operation.sheet()->scanButton->click();
        if (!waitUntil([&operation] { return !operation.isScanning() && operation.sheet()->scanButton->isEnabled(); })
            || (page == 1 && operation.pageCount() != 1)) {
            std::fprintf(stderr, "capture %d failed: %s\n", page, qPrintable(operation.sheet()->statusLabel->text()));
            return 1;
        }
        if (page == 1) {
            firstPage = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        }
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const int held = operation.pageCount();
    operation.sheet()->cancelButton->click();
    std::printf("first_page_seconds=%.3f session_seconds=%.3f captures=%d pages=%d peak_rss_MiB=%.1f answered=%d\n", firstPage,
        seconds, pages, held, app::bench::peakResidentMiB(), answered ? 1 : 0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "session") == 0) {
        return session(argc, argv, std::atoi(argv[2]));
    }
    if (argc == 4 && std::strcmp(argv[1], "page") == 0) {
        return page(argv[2], argv[3]);
    }
    if (argc >= 4 && std::strcmp(argv[1], "pdf") == 0) {
        return pdf(argv[2], argc - 3, argv + 3);
    }
    std::fprintf(stderr, "usage: scanner_bench page <in.ppm> <out.jpg> | scanner_bench pdf <out.pdf> <in.jpg>... | scanner_bench session <pages>\n");
    return 2;
}
