// The peer of engine_png_bench: decodes the same PNG from memory with libpng's row reader into one
// 8-bit buffer (16-bit samples stripped, small depths and palettes expanded, as our reader does),
// and writes the benchmark's input image.
// Usage: libpng_decode_peer decode <file.png> [repetitions]
//        libpng_decode_peer write <file.png> <width> <height>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "process_memory.h"

namespace {

struct MemoryReader {
    const unsigned char* data;
    std::size_t size;
    std::size_t position;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (reader->size - reader->position < length) {
        png_error(png, "read beyond the end");
    }
    std::memcpy(out, reader->data + reader->position, length);
    reader->position += length;
}

// Fills `pixels` (already sized to the image) and returns false on a libpng error. Only plain
// data lives in this function, since libpng's errors return through longjmp.
bool decode(const std::vector<unsigned char>& file, std::vector<unsigned char>& pixels, std::vector<png_bytep>& rows)
{
    MemoryReader reader { file.data(), file.size(), 0 };
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, readFromMemory);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_packing(png);
    png_set_expand(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const png_size_t rowBytes = png_get_rowbytes(png, info);
    pixels.resize(rowBytes * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        rows[y] = pixels.data() + y * rowBytes;
    }
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

int decodeCommand(const char* path, int repetitions)
{
    const std::vector<unsigned char> file = bench::readWholeFile(path);
    const double baseline = bench::residentMiB();
    double best = 1e300;
    double decodedMiB = 0;
    for (int i = 0; i < repetitions; ++i) {
        std::vector<unsigned char> pixels;
        std::vector<png_bytep> rows;
        const auto start = std::chrono::steady_clock::now();
        if (!decode(file, pixels, rows)) {
            std::fprintf(stderr, "libpng could not decode %s\n", path);
            return 1;
        }
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
        decodedMiB = static_cast<double>(pixels.size()) / (1024.0 * 1024.0);
    }
    std::printf("decode_ms=%.1f extra_peak_MiB=%.1f decoded_MiB=%.1f\n", best, bench::peakResidentMiB() - baseline, decodedMiB);
    return 0;
}

// A photograph-like RGB image: smooth shading with fine noise, which PNG compresses about as
// much as a real photograph, written with libpng's default adaptive filters and zlib level.
int writeCommand(const char* path, png_uint_32 width, png_uint_32 height)
{
    FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        return 1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return 1;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
    unsigned seed = 12345;
    for (png_uint_32 y = 0; y < height; ++y) {
        for (png_uint_32 x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) % 9) - 4;
            const double fx = x / 350.0;
            const double fy = y / 260.0;
            const int base[3] = { static_cast<int>(128 + 90 * std::sin(fx) * std::cos(fy)),
                static_cast<int>(120 + 80 * std::cos(fx * 0.7 + fy)), static_cast<int>(110 + 70 * std::sin(fy * 1.3 - fx)) };
            for (int c = 0; c < 3; ++c) {
                row[x * 3 + c] = static_cast<png_byte>(std::clamp(base[c] + noise, 0, 255));
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "decode") == 0) {
        return decodeCommand(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
    }
    if (argc == 5 && std::strcmp(argv[1], "write") == 0) {
        return writeCommand(argv[2], static_cast<png_uint_32>(std::atol(argv[3])), static_cast<png_uint_32>(std::atol(argv[4])));
    }
    std::fprintf(stderr, "usage: %s decode <file.png> [repetitions] | write <file.png> <width> <height>\n", argv[0]);
    return 2;
}
