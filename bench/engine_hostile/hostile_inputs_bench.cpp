// hostile_inputs_bench write FOLDER       writes every hostile fixture at full size into FOLDER
// hostile_inputs_bench path FILE          the document path: open, every object and stream, each
//                                         page (the first ones interpreted), the form, the outline,
//                                         an edit saved and opened again (the document_path_fuzz
//                                         target's own steps)
// hostile_inputs_bench optimise FILE      the lossless optimiser, its output opened again
// Prints "ok" or the engine's error kind; the comparison script takes time and memory from the OS.

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine_error_kind.h"
#include "hostile_files.h"
#include "pdf_document/pdf_compressor.h"
#include "pdf_document/pdf_document.h"

// The fuzz target's steps, run once over the whole file.
#include "../../pdf_document/fuzz/document_path_fuzz.cpp"

namespace {

pdf::Bytes readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

int writeAll(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    for (const auto& [name, make] : pdf::testing::hostile::fullSizeFiles()) {
        const std::string text = make();
        std::ofstream(folder / name, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        std::printf("%s %zu\n", name.c_str(), text.size());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: hostile_inputs_bench write FOLDER | path FILE | optimise FILE\n");
        return 2;
    }
    if (std::strcmp(argv[1], "write") == 0) {
        return writeAll(argv[2]);
    }
    const pdf::Bytes bytes = readFile(argv[2]);
    try {
        if (std::strcmp(argv[1], "path") == 0) {
            (void)LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        } else if (std::strcmp(argv[1], "optimise") == 0) {
            const auto document = pdf::PdfDocument::open(bytes);
            const auto result = pdf::PdfCompressor::optimize(*document, pdf::PdfCompressionOptions::normal());
            (void)pdf::PdfDocument::open(result.bytes)->pages();
        } else {
            return 2;
        }
    } catch (...) {
        std::printf("%s\n", bench::engineErrorKind(std::current_exception()).c_str());
        return 1;
    }
    std::printf("ok\n");
    return 0;
}
