// Guards: streams of real files decoding to other bytes than qpdf, the independent reader, gives.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fixture_files.h"
#include "peer_tool.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"

namespace pdf {
namespace {

// Decodes streams of sample PDFs with CosDocument and compares the bytes with what the qpdf
// command prints for the same object. For each file the object numbers come from its
// cross-reference entries; each object is loaded, and those that are no stream or use an
// unsupported filter are passed over. The test is skipped when qpdf cannot be run.
TEST(FilterRealFiles, DecodedStreamsMatchQpdf)
{
    if (!testing::runPeerTool({ "qpdf", "--version" })) {
        GTEST_SKIP() << "qpdf missing (Debian package qpdf; ./test installs it)";
    }
    // Ghostscript's content, font and cross-reference streams; a pdfTeX manual's object streams,
    // fonts and PNG-predicted cross-reference stream when installed.
    std::vector<std::string> paths
        = { testing::fixturePath("engine/open/gs_three.pdf"), testing::fixturePath("engine/open/qpdf_objstm.pdf") };
    if (std::ifstream("/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf")) {
        paths.emplace_back("/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf");
    }
    constexpr int kStreamsPerFile = 25;
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        const auto document
            = CosDocument::open(Bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() });
        int compared = 0;
        // Copied out first, so the loop below does not walk the document's entry table while
        // getObject is loading objects from it.
        std::vector<std::pair<std::int64_t, std::int64_t>> numbers;
        for (const auto& [number, entry] : document->xrefEntries()) {
            numbers.emplace_back(number, entry.generation);
        }
        for (const auto& [number, generation] : numbers) {
            const auto stream = cosCast<CosStream>(document->getObject(number, generation));
            // Skipped streams do not use up the limit. Once 25 have been compared, the remaining
            // objects are still loaded but neither decoded nor handed to qpdf.
            if (!stream || compared == kStreamsPerFile) {
                continue;
            }
            DecodedStream ours;
            try {
                ours = document->decodeStreamUncached(*stream);
            } catch (const UnsupportedFilterException&) {
                continue;
            }
            const auto theirs = testing::runPeerTool({ "qpdf", "--show-object=" + std::to_string(number),
                "--filtered-stream-data", "--decode-level=generalized", path });
            ASSERT_TRUE(theirs);
            EXPECT_EQ(std::string(stringView(ours.bytes.view())), *theirs) << path << " object " << number;
            EXPECT_FALSE(ours.truncated) << path << " object " << number;
            ++compared;
        }
        // A file whose streams were all passed over would otherwise succeed with nothing compared.
        EXPECT_GT(compared, 0) << path;
    }
}

} // namespace
} // namespace pdf
