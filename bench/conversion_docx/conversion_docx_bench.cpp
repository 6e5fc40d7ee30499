// The host's PDF-to-DOCX conversion of a whole file, timed; prints the time and the process's
// peak memory. The fixtures are written by the engine's writer.
// Usage: conversion_docx_bench --write fixed|flowing|scanned <pages> <file.pdf>
//            fixed: Letter pages of a heading, thirty lines of text, a rule and a picture;
//            flowing: the same with every other page A4, so no page size holds for all;
//            scanned: Letter pages that hold only a scan of a heading and twelve lines
//        conversion_docx_bench --convert <file.pdf> <file.docx>
//            one conversion; prints "seconds=... peak_kib=..."
#include "conversion/pdf_to_docx_converter.h"
#include "support/text_pdf_fixtures.h"

#include <QFile>
#include <QGuiApplication>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using host::testing::FixturePdfPage;
using host::testing::FixtureText;

long peakKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::vector<FixtureText> printedLines(int page, int lines)
{
    std::vector<FixtureText> texts{{72, 720, "Chapter " + std::to_string(page + 1) + " of the quarterly report", 20}};
    for (int line = 0; line < lines; ++line) {
        texts.push_back({72, 680.0 - line * 18, "Line " + std::to_string(line + 1) + " tells of sales, costs and the margin of the year", 12});
    }
    return texts;
}

FixturePdfPage textPage(int page, bool a4)
{
    FixturePdfPage result = host::testing::pageShowing(printedLines(page, 30));
    const std::string drawing = "\n0 0 0 RG 1 w 72 700 m 540 700 l S q 120 0 0 80 420 40 cm /Im0 Do Q";
    result.content.insert(result.content.end(), drawing.begin(), drawing.end());
    result.xObjects = {host::testing::solidImage("Im0", 0x3366CC)};
    if (a4) {
        result.mediaBox = {0, 0, 595.28, 841.89};
    }
    return result;
}

int write(const std::string& kind, int pages, const QString& path)
{
    std::vector<FixturePdfPage> all;
    for (int page = 0; page < pages; ++page) {
        if (kind == "scanned") {
            all.push_back(host::testing::scannedPage(printedLines(page, 12)));
        } else {
            all.push_back(textPage(page, kind == "flowing" && page % 2 == 1));
        }
    }
    const pdf::Bytes bytes = host::testing::fixturePdf(all);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size())
               ? EXIT_SUCCESS
               : EXIT_FAILURE;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--write") == 0) {
        return write(argv[2], std::atoi(argv[3]), QString::fromLocal8Bit(argv[4]));
    }
    if (argc == 4 && std::strcmp(argv[1], "--convert") == 0) {
        const auto start = std::chrono::steady_clock::now();
        host::PdfToDocxConverter::convert(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::printf("seconds=%.4f peak_kib=%ld\n", elapsed.count(), peakKib());
        return EXIT_SUCCESS;
    }
    std::fprintf(stderr, "usage: conversion_docx_bench --write fixed|flowing|scanned <pages> <file.pdf> | --convert <file.pdf> <file.docx>\n");
    return EXIT_FAILURE;
}
