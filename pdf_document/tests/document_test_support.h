#pragma once

// Helpers of the document-model tests: small page trees written as text, and the real files of
// several producers, the manuals of the Debian documentation packages included.

#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "engine_write_support.h"
#include "pdf_cos/cos_exceptions.h"
#include "png_test_encoder.h"
#include "pdf_document/pdf_document.h"
#include "test_pdf_builder.h"

namespace pdf::testing {

inline std::shared_ptr<PdfDocument> openBuilt(const TestPdfBuilder& file) { return PdfDocument::open(file.bytes()); }

// A file whose catalogue is object 1 and whose objects are given as bodies numbered from 2.
inline TestPdfBuilder fileOf(const std::vector<std::string>& bodies, const std::string& pagesRoot = "2 0 R")
{
    TestPdfBuilder file;
    file.object(1, "<< /Type /Catalog /Pages " + pagesRoot + " >>");
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        file.object(static_cast<std::int64_t>(i) + 2, bodies[i]);
    }
    file.table("<< /Size " + std::to_string(bodies.size() + 2) + " /Root 1 0 R >>");
    return file;
}

// A flat tree: object 2 is the Pages node, pages are objects 3 onwards, each with its own width
// (100 + index) so a test can tell them apart.
inline TestPdfBuilder flatTree(int pages, const std::string& count = "")
{
    std::vector<std::string> bodies(1);
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        kids += std::to_string(i + 3) + " 0 R ";
        bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(100 + i) + " 100] >>");
    }
    bodies[0] = "<< /Type /Pages /Kids [" + kids + "] /Count " + (count.empty() ? std::to_string(pages) : count) + " >>";
    return fileOf(bodies);
}

// The object number a page dictionary was loaded under.
inline std::int64_t objectNumberOf(const PdfDocument& document, const CosObject& object)
{
    const auto reference = document.cos().referenceTo(object);
    return reference ? reference->objectNumber() : -1;
}

// The committed files of several producers, and the manuals (pdfTeX, FOP) that the Debian
// documentation packages of scripts/install-deps ship, gzipped or not. Manuals that are not
// installed are listed in `missing`.
inline std::vector<RealFile> realFilesWithManuals(std::vector<std::string>& missing)
{
    std::vector<RealFile> files = realFiles();
    for (const char* path : { "/usr/share/doc/gnucobol3/gnucobol.pdf.gz", "/usr/share/doc/nettle-dev/nettle.pdf.gz",
             "/usr/share/doc/valgrind/valgrind_manual.pdf.gz", "/usr/share/doc/fontconfig/fontconfig-user.pdf.gz",
             "/usr/share/doc/bzip2/manual.pdf.gz", "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz" }) {
        gzFile in = gzopen(path, "rb");
        if (in == nullptr) {
            missing.emplace_back(path);
            continue;
        }
        Bytes bytes;
        std::uint8_t buffer[65536];
        int got = 0;
        while ((got = gzread(in, buffer, sizeof buffer)) > 0) {
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        gzclose(in);
        files.push_back({ path, std::move(bytes) });
    }
    return files;
}

// The text of the ArgumentError the action throws, or "(accepted)".
template <class Action> std::string argumentErrorText(Action&& action)
{
    try {
        action();
    } catch (const ArgumentError& e) {
        return e.what();
    }
    return "(accepted)";
}

// One page rendered by pdftoppm: packed RGB rows, top row first.
struct RenderedPage {
    int width = 0;
    int height = 0;
    std::string rgb;

    [[nodiscard]] std::array<int, 3> at(int x, int y) const
    {
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
        return { static_cast<std::uint8_t>(rgb[i]), static_cast<std::uint8_t>(rgb[i + 1]), static_cast<std::uint8_t>(rgb[i + 2]) };
    }
};

// Peak signal-to-noise ratio of two renderings of one size, in dB (99 for identical ones).
inline double psnr(const RenderedPage& a, const RenderedPage& b)
{
    double squared = 0.0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        const double difference = static_cast<double>(static_cast<std::uint8_t>(a.rgb[i])) - static_cast<std::uint8_t>(b.rgb[i]);
        squared += difference * difference;
    }
    const double mean = squared / static_cast<double>(a.rgb.size());
    return mean == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mean);
}

// Page `page` (from 1) at `dpi`; none when pdftoppm fails.
inline std::optional<RenderedPage> renderPage(const std::string& file, int page, int dpi)
{
    const auto ppm = runPeerTool({ "pdftoppm", "-r", std::to_string(dpi), "-f", std::to_string(page), "-l", std::to_string(page), file });
    RenderedPage rendered;
    int consumed = 0;
    if (!ppm || std::sscanf(ppm->c_str(), "P6 %d %d 255%n", &rendered.width, &rendered.height, &consumed) != 2) {
        return std::nullopt;
    }
    rendered.rgb = ppm->substr(static_cast<std::size_t>(consumed) + 1);
    if (rendered.rgb.size() != static_cast<std::size_t>(rendered.width) * static_cast<std::size_t>(rendered.height) * 3) {
        return std::nullopt;
    }
    return rendered;
}

// A PNG of one colour; with `alpha`, an RGBA image whose left half is fully transparent and right
// half opaque.
inline Bytes solidPng(int width, int height, std::array<std::uint16_t, 3> rgb, bool alpha = false)
{
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = alpha ? 6 : 2;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            spec.samples.insert(spec.samples.end(), rgb.begin(), rgb.end());
            if (alpha) {
                spec.samples.push_back(x < width / 2 ? 0 : 255);
            }
        }
    }
    return encodePng(spec);
}

} // namespace pdf::testing
