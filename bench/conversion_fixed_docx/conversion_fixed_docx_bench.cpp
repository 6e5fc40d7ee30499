// The Word document of fixed-position pages, built in memory and timed; prints the best time of
// several runs and the process's peak memory before and after.
// Usage: conversion_fixed_docx_bench <pages> <file.docx> [repetitions]
//            pages of A4 with two photographs each (noisy gradients, 600 x 400 pixels, as PNG)
//            and forty lines of text in text boxes; the package of the last run is written to the
//            file
#include "conversion/pdf_to_docx_absolute_layout.h"

#include <palvex_pdf/core/paeth_png_encoder.h>

#include <QColor>
#include <QFile>
#include <QImage>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

using Layout = host::PdfToDocxAbsoluteLayout;

// Kibibytes of the largest resident set the process has had so far.
long peakKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

app::SecureBytes photograph(std::mt19937& random)
{
    QImage image(600, 400, QImage::Format_RGB32);
    const int tint = static_cast<int>(random() % 200);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = static_cast<int>(random() % 24);
            line[x] = qRgb((x / 3 + tint + noise) % 256, (y / 2 + noise) % 256, (tint + x / 5 + y / 7) % 256);
        }
    }
    return app::encodePaethPng(image, app::PngChannels::rgb, QStringLiteral("bench picture"));
}

std::vector<Layout::Page> pages(int count)
{
    std::mt19937 random(7);
    std::vector<Layout::Page> result;
    for (int n = 0; n < count; ++n) {
        Layout::Page page;
        page.width = 595.28;
        page.height = 841.89;
        page.images.push_back({pdf::PdfRect{56, 560, 296, 720}, photograph(random), false});
        page.images.push_back({pdf::PdfRect{300, 560, 540, 720}, photograph(random), false});
        for (int line = 0; line < 40; ++line) {
            const double y = 530 - line * 12.5;
            Layout::Run run{QStringLiteral("Línea %1 de la página %2: ventas netas & costes del trimestre").arg(line + 1).arg(n + 1),
                            QStringLiteral("Liberation Serif"), 10, QColor(Qt::black), line % 10 == 0, false};
            page.texts.push_back({pdf::PdfRect{56, y, 420, y + 10}, {run}});
        }
        result.push_back(std::move(page));
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <pages> <file.docx> [repetitions]\n", argv[0]);
        return 2;
    }
    const int count = std::max(1, std::atoi(argv[1]));
    const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const std::vector<Layout::Page> input = pages(count);
    std::size_t pngBytes = 0;
    for (const Layout::Page& page : input) {
        for (const Layout::Image& image : page.images) {
            pngBytes += image.png.size();
        }
    }
    const long inputPeak = peakKib();
    double best = 1e300;
    app::SecureBytes docx;
    for (int i = 0; i < repetitions; ++i) {
        docx = app::SecureBytes();
        const auto start = std::chrono::steady_clock::now();
        docx = Layout::build(input);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly) || out.write(docx.view().toByteArray()) != qint64(docx.size())) {
        std::fprintf(stderr, "could not write %s\n", argv[2]);
        return 1;
    }
    std::printf("pages=%d png_bytes=%zu docx_bytes=%zu seconds=%.4f input_peak_kib=%ld peak_kib=%ld\n", count, pngBytes, docx.size(),
                best, inputPeak, peakKib());
    return 0;
}
