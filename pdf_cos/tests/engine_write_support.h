#pragma once

// Helpers of the writer tests: real files of several producers, and the independent checkers
// (qpdf, pdfinfo, pdftoppm) run on bytes written to a private temporary folder.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fixture_files.h"
#include "peer_tool.h"
#include "pdf_cos/cos_bytes.h"

namespace pdf::testing {

struct RealFile {
    std::string name;
    Bytes bytes;
};

// The committed files of several producers, and the pdfTeX manuals that Debian ships when present.
inline std::vector<RealFile> realFiles()
{
    std::vector<RealFile> files;
    for (const char* name : { "engine/open/gs_three.pdf", "engine/open/qpdf_plain.pdf", "engine/open/qpdf_objstm.pdf",
             "engine/open/qpdf_linear.pdf", "engine/open/libreoffice_text.pdf", "engine/open/hand_classic.pdf",
             "engine/open/hand_update.pdf", "engine/open/hand_hybrid.pdf", "engine/fop_pages.pdf",
             "engine/gs_pages.pdf" }) {
        files.push_back({ name, readFixture(name) });
    }
    for (const char* path :
        { "/usr/share/doc/libtasn1-doc/libtasn1.pdf", "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf" }) {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            files.push_back({ path, Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) });
        }
    }
    return files;
}

// Damaged copies that open only through the recovery scan.
inline std::vector<RealFile> damagedFiles()
{
    std::vector<RealFile> files;
    for (const char* kind : { "plain", "objstm" }) {
        for (const char* damage : { "offsets_shifted", "startxref_removed", "tail_cut", "repeated_headers" }) {
            const std::string name = std::string("engine/open/damaged_") + kind + "_" + damage + ".pdf";
            files.push_back({ name, readFixture(name) });
        }
    }
    files.push_back({ "engine/open/damaged_plain_xref_zeroed.pdf", readFixture("engine/open/damaged_plain_xref_zeroed.pdf") });
    return files;
}

// A private folder removed with its files at the end of the scope.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "engine-write-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string write(const std::string& name, ByteView bytes) const
    {
        const std::string file = (path_ / name).string();
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

private:
    std::filesystem::path path_;
};

inline bool haveTool(const char* tool) { return runPeerTool({ tool, "-v" }).has_value(); }

// qpdf --check exits 0 only for a file without warnings (a reconstructed cross-reference table is
// a warning). The text is for the failure message.
inline ::testing::AssertionResult qpdfCheckClean(const std::string& file)
{
    int status = -1;
    const auto output = runPeerTool({ "qpdf", "--check", file }, &status);
    if (output && status == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "qpdf --check " << file << " exit " << status << ": "
                                         << output.value_or("(not run)");
}

// The page count pdfinfo reports, or none.
inline std::optional<int> pdfinfoPages(const std::string& file)
{
    const auto output = runPeerTool({ "pdfinfo", file });
    const std::size_t label = output ? output->find("\nPages:") : std::string::npos;
    if (label == std::string::npos) {
        return std::nullopt;
    }
    return std::stoi(output->substr(label + 7));
}

// Every page rendered as one PPM stream at a low resolution.
inline std::optional<std::string> renderPages(const std::string& file)
{
    return runPeerTool({ "pdftoppm", "-r", "36", file });
}

inline Bytes joined(ByteView head, ByteView tail)
{
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

} // namespace pdf::testing
