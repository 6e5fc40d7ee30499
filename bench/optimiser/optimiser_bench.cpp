// optimiser_bench normal|strong INPUT OUTPUT: reads the input, optimises it and writes the result.

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "palvex_pdf/pdf/qt_jpeg_codec.h"
#include "pdf_document/pdf_compressor.h"
#include "pdf_document/pdf_document.h"

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "normal") != 0 && std::strcmp(argv[1], "strong") != 0)) {
        std::fprintf(stderr, "usage: optimiser_bench normal|strong INPUT OUTPUT\n");
        return 2;
    }
    QCoreApplication application(argc, argv);
    std::ifstream in(argv[2], std::ios::binary);
    pdf::Bytes bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    const auto options = std::strcmp(argv[1], "strong") == 0
        ? pdf::PdfCompressionOptions::strong(std::make_shared<app::QtJpegCodec>())
        : pdf::PdfCompressionOptions::normal();
    try {
        const auto result = pdf::PdfCompressor::optimize(*pdf::PdfDocument::open(std::move(bytes)), options);
        std::ofstream out(argv[3], std::ios::binary);
        out.write(reinterpret_cast<const char*>(result.bytes.data()), static_cast<std::streamsize>(result.bytes.size()));
        return out ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "optimiser_bench: %s\n", e.what());
        return 1;
    }
}
