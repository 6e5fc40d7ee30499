// sfnt_subset_bench FONT GLYPHS OUTPUT: reads the program, keeps the comma-separated glyph ids and
// writes the subset (the input itself when the subset would not be smaller).

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pdf_document/pdf_subset_font_program.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: sfnt_subset_bench FONT GLYPHS OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const pdf::Bytes bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    std::vector<std::int64_t> glyphs;
    std::stringstream list(argv[2]);
    for (std::string id; std::getline(list, id, ',');) {
        glyphs.push_back(std::stoll(id));
    }
    try {
        const auto subset = pdf::PdfSubsetFontProgram::parse(bytes).subset(glyphs);
        const pdf::Bytes& result = subset ? *subset : bytes;
        std::ofstream out(argv[3], std::ios::binary);
        out.write(reinterpret_cast<const char*>(result.data()), static_cast<std::streamsize>(result.size()));
        return out ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sfnt_subset_bench: %s\n", e.what());
        return 1;
    }
}
