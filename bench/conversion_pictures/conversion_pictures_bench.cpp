// The Word conversion's work on pages without text and on pictures, timed; prints the best time
// of several runs. The fixtures are written by the engine's writer.
// Usage: conversion_pictures_bench --write-scan sparse|dense <file.pdf>
//            an A4 page that holds only a scan (printed lines rendered at 200 dpi, in gray)
//        conversion_pictures_bench --write-pictures <file.pdf>
//            a 4-page A4 file of pictures, rules, table borders and filled shapes
//        conversion_pictures_bench --render <file.pdf> <file.png>
//            page 1 as recognition renders it
//        conversion_pictures_bench --recognize <file.pdf> <file.png> [repetitions]
//            recognition of the PNG (the page of the PDF gives the geometry), best of the
//            repetitions with the Tesseract instance already started, and the first run with it
//        conversion_pictures_bench --pictures <file.pdf> [repetitions]
//            every page: its standalone pictures, each rendered to PNG, and its vector overlay
#include "conversion/page_rendering.h"
#include "conversion/standalone_images.h"
#include "conversion/text_recognition.h"
#include "conversion/valid_pdf.h"
#include "conversion/vector_overlay.h"
#include "support/text_pdf_fixtures.h"

#include <palvex_pdf/core/memory_pdf_document.h>

#include <pdf_document/pdf_document.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace {

constexpr pdf::PdfRect a4{0, 0, 595.28, 841.89};

const char* const words[] = {"el",      "informe", "trimestral", "muestra", "ventas", "netas",   "del",     "nueve",
                             "por",     "ciento",  "sobre",      "lo",      "previsto", "the",   "quarterly", "report",
                             "shows",   "net",     "sales",      "above",   "forecast", "while", "costs",   "rose"};

// The printed page a scan is made of: a sparse page has a heading and ten lines of 12-point
// text, a dense one sixty lines of 9-point text.
pdf::Bytes printedPage(bool dense)
{
    std::mt19937 random(dense ? 2 : 1);
    std::vector<host::testing::FixtureText> texts;
    texts.push_back({56, 780, "Informe trimestral / Quarterly report", 18});
    const int lines = dense ? 60 : 10;
    const double size = dense ? 9 : 12;
    for (int line = 0; line < lines; ++line) {
        std::string text;
        while (text.size() < (dense ? 100u : 70u)) {
            text += std::string(words[random() % std::size(words)]) + " ";
        }
        texts.push_back({56, 740 - line * (dense ? 11.5 : 22.0), text, size});
    }
    host::testing::FixturePdfPage page = host::testing::pageShowing(texts);
    page.mediaBox = a4;
    return host::testing::fixturePdf({page});
}

pdf::Bytes scannedPage(bool dense)
{
    const pdf::Bytes printed = printedPage(dense);
    const app::MemoryPdfDocument rendering(QByteArrayView(reinterpret_cast<const char*>(printed.data()), qsizetype(printed.size())));
    const QSize pixels(qRound(a4.width() * 200 / 72), qRound(a4.height() * 200 / 72));
    const QImage scan = app::renderOnWhite(rendering.document(), 0, pixels).convertToFormat(QImage::Format_Grayscale8);
    pdf::Bytes samples;
    for (int y = 0; y < scan.height(); ++y) {
        samples.insert(samples.end(), scan.constScanLine(y), scan.constScanLine(y) + scan.width());
    }
    host::testing::FixturePdfPage page{host::testing::rawContent("q 595.28 0 0 841.89 0 0 cm /Scan Do Q"), {}, a4};
    page.xObjects = {host::testing::FixtureXObject{"Scan", scan.width(), scan.height(), "DeviceGray", std::move(samples)}};
    return host::testing::fixturePdf({page});
}

// A picture of 600 by 400 samples: a gradient with noise, as photographs are.
host::testing::FixtureXObject photo(const std::string& resource, int seed)
{
    std::mt19937 random(seed);
    host::testing::FixtureXObject image{resource, 600, 400, "DeviceRGB", {}};
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const int noise = static_cast<int>(random() % 24);
            image.samples.insert(image.samples.end(), {std::uint8_t(std::min(255, x * 255 / 600 + noise)),
                                                      std::uint8_t(std::min(255, y * 255 / 400 + noise)), std::uint8_t(128 + noise)});
        }
    }
    return image;
}

// Four A4 pages, each with two photographs, a table of 25 rows and 5 columns with shaded header
// and stripes, rules, a framed box and a curve.
pdf::Bytes picturePages()
{
    std::vector<host::testing::FixturePdfPage> pages;
    for (int p = 0; p < 4; ++p) {
        pdf::ContentWriter writer;
        writer.raw("q 240 0 0 160 56 640 cm /Photo0 Do Q q 240 0 0 160 300 640 cm /Photo1 Do Q");
        writer.raw("0.2 0.3 0.6 rg 56 560 483 20 re f");
        for (int row = 0; row < 25; ++row) {
            if (row % 2 == 1) {
                writer.raw("0.93 g 56 " + pdf::ContentWriter::fmt(540 - row * 18) + " 483 18 re f");
            }
        }
        writer.raw("0 G 0.5 w");
        for (int row = 0; row <= 25; ++row) {
            const std::string y = pdf::ContentWriter::fmt(558 - row * 18);
            writer.raw("56 " + y + " m 539 " + y + " l S");
        }
        for (int column = 0; column <= 5; ++column) {
            const std::string x = pdf::ContentWriter::fmt(56 + column * 96.6);
            writer.raw(x + " 108 m " + x + " 558 l S");
        }
        writer.raw("1 0 0 RG 2 w 56 60 483 36 re S 0 0.5 0 rg 300 70 m 350 110 400 30 450 70 c 450 60 l 300 60 l h f");
        host::testing::FixturePdfPage page{writer.takeBytes(), {}, a4};
        page.xObjects = {photo("Photo0", p * 2), photo("Photo1", p * 2 + 1)};
        pages.push_back(std::move(page));
    }
    return host::testing::fixturePdf(pages);
}

bool write(const char* file, const pdf::Bytes& bytes)
{
    const QFileInfo target(QString::fromLocal8Bit(file));
    return QFileInfo::exists(host::testing::writeFixture(target.absoluteDir(), target.fileName(), bytes));
}

QByteArray readAll(const char* file)
{
    QFile in(QString::fromLocal8Bit(file));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int render(const char* pdfFile, const char* pngFile)
{
    const QByteArray bytes = readAll(pdfFile);
    const app::MemoryPdfDocument rendering(bytes);
    const auto document = host::openPdfFile(QString::fromLocal8Bit(pdfFile));
    const host::PageSpace space = host::PageSpace::of(*document->page(0));
    const host::PageRendering page{rendering.document(), 0, space};
    const QImage image = page.renderPage(host::RecognitionRendering::of(space).pixels);
    return image.save(QString::fromLocal8Bit(pngFile), "PNG") ? 0 : 1;
}

int recognize(const char* pdfFile, const char* pngFile, int repetitions)
{
    const auto document = host::openPdfFile(QString::fromLocal8Bit(pdfFile));
    const host::PageSpace space = host::PageSpace::of(*document->page(0));
    const double scale = host::RecognitionRendering::of(space).scale;
    std::size_t lines = 0;
    std::size_t characters = 0;
    const auto once = [&] {
        // Reading the PNG is part of the work, as it is for the tesseract command.
        const QImage image(QString::fromLocal8Bit(pngFile));
        const auto recognized = host::recognizeRenderedPage(image, space, scale);
        lines = recognized.size();
        characters = 0;
        for (const host::TextLine& line : recognized) {
            for (const host::TextPiece& piece : line.pieces) {
                characters += static_cast<std::size_t>(piece.text.length());
            }
        }
    };
    const double first = seconds(once);
    double best = 1e300;
    for (int i = 0; i < repetitions; ++i) {
        best = std::min(best, seconds(once));
    }
    std::printf("lines=%zu characters=%zu first_seconds=%.3f seconds=%.3f\n", lines, characters, first, best);
    return 0;
}

int pictures(const char* pdfFile, int repetitions)
{
    std::int64_t pages = 0;
    std::size_t pictureCount = 0;
    std::size_t pngBytes = 0;
    const auto once = [&] {
        // Both documents are opened from the file each time, as pdftoppm opens it.
        const QByteArray bytes = readAll(pdfFile);
        const app::MemoryPdfDocument rendering(bytes);
        const auto document = host::openPdfFile(QString::fromLocal8Bit(pdfFile));
        pages = document->pageCount();
        pictureCount = 0;
        pngBytes = 0;
        for (std::int64_t index = 0; index < pages; ++index) {
            const pdf::PdfPage& page = *document->page(index);
            const host::PageRendering renderable{rendering.document(), static_cast<int>(index), host::PageSpace::of(page)};
            for (const host::ImagePlacement& picture : host::standaloneImages(page, {})) {
                if (const auto png = host::renderImage(renderable, picture.bounds)) {
                    ++pictureCount;
                    pngBytes += png->size();
                }
            }
            if (const auto overlay = host::vectorOverlay(page)) {
                pngBytes += overlay->size();
            }
        }
    };
    double best = 1e300;
    for (int i = 0; i < repetitions; ++i) {
        best = std::min(best, seconds(once));
    }
    std::printf("pages=%lld pictures=%zu png_bytes=%zu seconds=%.4f\n", static_cast<long long>(pages), pictureCount, pngBytes, best);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // QtPdf draws through QPainter, which wants a GUI application; no window is shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const auto is = [&](int at, const char* option) { return argc > at && std::strcmp(argv[at], option) == 0; };
    const auto repetitions = [&](int at) { return argc > at ? std::max(1, std::atoi(argv[at])) : 3; };
    if (is(1, "--write-scan") && argc == 4) {
        return write(argv[3], scannedPage(std::strcmp(argv[2], "dense") == 0)) ? 0 : 1;
    }
    if (is(1, "--write-pictures") && argc == 3) {
        return write(argv[2], picturePages()) ? 0 : 1;
    }
    if (is(1, "--render") && argc == 4) {
        return render(argv[2], argv[3]);
    }
    if (is(1, "--recognize") && argc >= 4) {
        return recognize(argv[2], argv[3], repetitions(4));
    }
    if (is(1, "--pictures") && argc >= 3) {
        return pictures(argv[2], repetitions(3));
    }
    std::fprintf(stderr, "usage: see the comment at the top of conversion_pictures_bench.cpp\n");
    return 2;
}
