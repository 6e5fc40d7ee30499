// Guards page stamping: the old content wrapped once in q/Q, each stamp a stream of its own, the
// page's resources and XObjects made private before images are added, and the drawn pixels.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "document_test_support.h"
#include "pdf_document/pdf_blank_document.h"
#include "pdf_document/pdf_editor.h"
#include "pdf_document/pdf_stamp.h"

namespace pdf {
namespace {

using testing::fileOf;

std::string streamBody(const std::string& data)
{
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Page 3 with `pageEntries`, page 7 beside it; objects 4 and 5 are content streams, 6 an array of
// both, 8 a resource dictionary, 9 an XObject dictionary holding Im1 (object 10).
Bytes stampFixture(const std::string& pageEntries)
{
    return fileOf({ "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>", "<< /Type /Page /Parent 2 0 R " + pageEntries + " >>",
                      streamBody("0 0 m"), streamBody("1 1 l"), "[4 0 R 5 0 R]", "<< /Type /Page /Parent 2 0 R /Resources 8 0 R >>",
                      "<< /XObject 9 0 R >>", "<< /Im1 10 0 R >>", streamBody("") })
        .bytes();
}

// The decoded parts of the first page's content, in order, read from the saved file.
std::vector<std::string> contentParts(const Bytes& saved)
{
    const auto document = PdfDocument::open(saved);
    CosDocument& cos = document->cos();
    std::vector<std::string> parts;
    const auto contents = cosCast<CosArray>(cos.resolve(document->page(0)->dictionary()->get("Contents")));
    for (const auto& part : contents ? contents->items() : std::vector<CosObjectPtr> {}) {
        const CosBytes bytes = cos.decodeStreamData(cosCast<CosStream>(cos.resolve(part)));
        parts.emplace_back(bytes.asStringView());
    }
    return parts;
}

TEST(StampPageTest, OldContentIsWrappedOnceAndEachStampAppended)
{
    struct Case {
        std::string contents;
        std::vector<std::string> old;
    };
    const std::vector<Case> cases = {
        { "/Contents 4 0 R", { "0 0 m" } },
        { "/Contents [4 0 R 5 0 R]", { "0 0 m", "1 1 l" } },
        { "/Contents 6 0 R", { "0 0 m", "1 1 l" } },
        { "", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        PdfEditor editor(PdfDocument::open(stampFixture(c.contents)));
        editor.stampPage([](PdfStamp& stamp) { stamp.writer().rect(1, 2, 3, 4); });
        editor.stampPage([](PdfStamp&) { });
        std::vector<std::string> expected = { "q\n" };
        expected.insert(expected.end(), c.old.begin(), c.old.end());
        expected.insert(expected.end(), { "Q\n", "q\n1 2 3 4 re\nQ\n", "q\nQ\n" });
        EXPECT_EQ(contentParts(editor.save()), expected);
        EXPECT_TRUE(editor.editImpact().content.contains(0));
        EXPECT_TRUE(editor.editImpact().appearance.contains(0));
        EXPECT_FALSE(editor.editImpact().content.contains(1));
    }
}

TEST(StampPageTest, AFailingCallbackAppendsNothing)
{
    auto document = PdfDocument::open(stampFixture("/Contents 4 0 R /Resources 8 0 R"));
    PdfEditor editor(document);
    EXPECT_THROW(editor.stampPage([](PdfStamp&) { throw std::runtime_error("drawing failed"); }), std::runtime_error);
    const auto page = document->page(0)->dictionary();
    EXPECT_TRUE(page->get("Contents")->is<CosReference>());
    // The page's own resources were made before drawing and stay recorded.
    EXPECT_TRUE(page->get("Resources")->is<CosDictionary>());
    EXPECT_TRUE(editor.hasChanges());
}

TEST(StampPageTest, ImagesGoIntoPrivateResourcesUnderFreeNames)
{
    // Both pages share resources 8 and its XObject dictionary 9, which already holds Im1.
    auto document = PdfDocument::open(stampFixture("/Resources 8 0 R"));
    PdfEditor editor(document);
    const PdfEmbeddableImage red = PdfEmbeddableImage::decode(testing::solidPng(2, 2, { 255, 0, 0 }));
    editor.stampPage([&](PdfStamp& stamp) {
        stamp.image(red, 10, 20, 30, 40);
        stamp.image(red, 50, 60, 70, 80);
        EXPECT_EQ(stamp.writer().takeBytes(), testing::bytesOf("q\n30 0 0 40 10 20 cm\n/Im2 Do\nQ\nq\n70 0 0 80 50 60 cm\n/Im3 Do\nQ\n"));
    });
    const auto reopened = PdfDocument::open(editor.save());
    const auto own = reopened->page(0)->dictionary()->getAs<CosDictionary>("Resources");
    ASSERT_TRUE(own);
    const auto xobjects = own->getAs<CosDictionary>("XObject");
    ASSERT_TRUE(xobjects);
    std::vector<std::string> names;
    for (const auto& entry : *xobjects) {
        names.push_back(entry.key);
    }
    EXPECT_EQ(names, (std::vector<std::string> { "Im1", "Im2", "Im3" }));
    // The other page still sees the shared dictionaries, unchanged.
    const auto shared = reopened->page(1)->resources();
    EXPECT_EQ(testing::objectNumberOf(*reopened, *shared), 8);
    EXPECT_EQ(cosCast<CosDictionary>(reopened->cos().resolve(shared->get("XObject")))->size(), 1U);
}

TEST(StampPageTest, StampedImagesRenderWhereDrawn)
{
    if (!testing::haveTool("qpdf") || !testing::haveTool("pdftoppm")) {
        GTEST_SKIP() << "qpdf and pdftoppm are needed (scripts/install-deps installs them)";
    }
    PdfEditor editor(PdfDocument::open(PdfBlankDocument::create(PdfPageSize::a4)));
    const PdfEmbeddableImage red = PdfEmbeddableImage::decode(testing::solidPng(4, 4, { 255, 0, 0 }));
    const PdfEmbeddableImage halfBlue = PdfEmbeddableImage::decode(testing::solidPng(4, 4, { 0, 0, 255 }, true));
    ASSERT_TRUE(halfBlue.hasSoftMask());
    editor.stampPage([&](PdfStamp& stamp) {
        stamp.image(red, 100, 600, 200, 100);
        stamp.image(halfBlue, 100, 100, 200, 100);
    });
    const testing::ScratchFolder folder;
    const std::string file = folder.write("stamped.pdf", editor.save());
    EXPECT_TRUE(testing::qpdfCheckClean(file));
    const auto page = testing::renderPage(file, 1, 72);
    ASSERT_TRUE(page);
    // 72 dpi: one pixel per point, y measured from the top of the 842-point page.
    const auto top = [&](double y) { return static_cast<int>(841.89 - y); };
    EXPECT_EQ(page->at(200, top(650)), (std::array<int, 3> { 255, 0, 0 }));
    EXPECT_EQ(page->at(250, top(150)), (std::array<int, 3> { 0, 0, 255 }));
    EXPECT_EQ(page->at(150, top(150)), (std::array<int, 3> { 255, 255, 255 })) << "the transparent half";
    EXPECT_EQ(page->at(50, top(650)), (std::array<int, 3> { 255, 255, 255 }));
}

} // namespace
} // namespace pdf
