// optimiser_bench normal|strong INPUT OUTPUT: reads the input, optimises it and writes the result.
// Built twice: optimiser_bench links the engine alone and runs the lossless preset, as qpdf's
// process does no more than read, rewrite and write; optimiser_strong_bench adds the application's
// JPEG codec (QtGui) for the preset that recompresses images.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "pdf_document/pdf_compressor.h"
#include "pdf_document/pdf_document.h"

#ifdef VELMORA_OPTIMISER_STRONG
#include <QCoreApplication>

#include "palvex_pdf/pdf/qt_jpeg_codec.h"
#endif

int main(int argc, char** argv)
{
#ifdef VELMORA_OPTIMISER_STRONG
    const char* preset = "strong";
#else
    const char* preset = "normal";
#endif
    if (argc != 4 || std::strcmp(argv[1], preset) != 0) {
        std::fprintf(stderr, "usage: %s %s INPUT OUTPUT\n", argv[0], preset);
        return 2;
    }
#ifdef VELMORA_OPTIMISER_STRONG
    QCoreApplication application(argc, argv);
    const auto options = pdf::PdfCompressionOptions::strong(std::make_shared<app::QtJpegCodec>());
#else
    const auto options = pdf::PdfCompressionOptions::normal();
#endif
    std::ifstream in(argv[2], std::ios::binary);
    pdf::Bytes bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    try {
        const auto result = pdf::PdfCompressor::optimize(*pdf::PdfDocument::open(std::move(bytes)), options);
        std::ofstream out(argv[3], std::ios::binary);
        out.write(reinterpret_cast<const char*>(result.bytes.data()), static_cast<std::streamsize>(result.bytes.size()));
        return out ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
}
