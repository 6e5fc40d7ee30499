// The Word conversion's text of every page of a PDF: the text layer (PdfPageTextLayer), the
// content's font placements and the positioned lines, several times; prints the best time and
// pages per second. With --write it writes the dense 10-page file the comparison uses instead.
// Usage: conversion_text_bench --write <file.pdf>
//        conversion_text_bench <file.pdf> [repetitions]
#include "conversion/font_placement.h"
#include "conversion/pdf_page_text_layer.h"
#include "conversion/positioned_text.h"
#include "conversion/valid_pdf.h"
#include "support/text_pdf_fixtures.h"

#include <pdf_document/pdf_document.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

const char* const words[] = {"the",   "quarterly", "report", "shows",  "net",     "sales",  "of",    "nine",   "percent",
                             "above", "forecast",  "while",  "costs",  "rose",    "slowly", "in",    "every",  "region",
                             "and",   "margins",   "held",   "steady", "through", "winter", "orders", "grew", "again"};

// Ten Letter pages of 70 lines of 9-point text each, about 95 characters a line: running text in
// the four Helvetica and Times faces, every fifth line a table row of four cells far apart, every
// seventh line set word by word (so the reader infers its spaces).
pdf::Bytes denseDocument()
{
    std::mt19937 random(10);
    const pdf::PdfStandardFont faces[] = {pdf::PdfStandardFont::helvetica, pdf::PdfStandardFont::times,
                                          pdf::PdfStandardFont::helveticaBold, pdf::PdfStandardFont::timesItalic};
    std::vector<host::testing::FixturePdfPage> pages;
    for (int page = 0; page < 10; ++page) {
        pdf::ContentWriter writer;
        for (int line = 0; line < 70; ++line) {
            const double y = 760 - 10.5 * line;
            const pdf::PdfStandardFont& face = faces[(page + line) % 4];
            const auto word = [&] { return std::string(words[random() % std::size(words)]); };
            writer.beginText();
            writer.font(face.resourceName(), 9);
            if (line % 5 == 0) {
                for (const double x : {54.0, 220.0, 340.0, 470.0}) {
                    writer.raw("1 0 0 1 " + pdf::ContentWriter::fmt(x) + " " + pdf::ContentWriter::fmt(y) + " Tm");
                    writer.showText(word() + " " + std::to_string(random() % 10000));
                }
            } else if (line % 7 == 0) {
                double x = 54;
                for (int w = 0; w < 16; ++w) {
                    const std::string text = word();
                    writer.raw("1 0 0 1 " + pdf::ContentWriter::fmt(x) + " " + pdf::ContentWriter::fmt(y) + " Tm");
                    writer.showText(text);
                    x += face.measure(text + " ", 9);
                }
            } else {
                std::string text;
                while (text.size() < 95) {
                    text += word() + " ";
                }
                writer.op("Td", {54, y});
                writer.showText(text);
            }
            writer.endText();
        }
        pages.push_back({writer.takeBytes(), host::testing::standardFonts()});
    }
    return host::testing::fixturePdf(pages);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        const QFileInfo target(QString::fromLocal8Bit(argv[2]));
        const QString written = host::testing::writeFixture(target.absoluteDir(), target.fileName(), denseDocument());
        return QFileInfo::exists(written) ? 0 : 1;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s --write <file.pdf> | <file.pdf> [repetitions]\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    double best = 1e300;
    std::int64_t pages = 0;
    std::size_t lines = 0;
    std::size_t pieces = 0;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // Reading the file is part of the work, as it is for pdftotext.
        const auto document = host::openPdfFile(path);
        pages = document->pageCount();
        lines = 0;
        pieces = 0;
        for (std::int64_t page = 0; page < pages; ++page) {
            const host::PdfPageTextLayer layer = host::PdfPageTextLayer::read(*document, page);
            for (const host::TextLine& line : host::positionedText(layer, host::fontPlacements(*document->page(page)))) {
                ++lines;
                pieces += line.pieces.size();
            }
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    std::printf("pages=%lld seconds=%.4f pages_per_second=%.1f lines=%zu pieces=%zu\n", static_cast<long long>(pages), best,
                static_cast<double>(pages) / best, lines, pieces);
    return 0;
}
