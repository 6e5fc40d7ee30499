// Guards what a page reports: boxes with their fallbacks, rotation flooring, inheritance,
// resources, content bytes and the annotation cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_test_support.h"
#include "pdf_document/pdf_annotation.h"

namespace pdf {
namespace {

using testing::fileOf;
using testing::openBuilt;

// One page (object 4) under a Pages node (object 2) that may itself sit under a root Pages node:
// `inherited` goes into the Pages node, `own` into the page. Object 3 is free for a referenced
// value.
struct OnePage {
    // Held beside the page so that the document stays alive for as long as the page is used
    // through operator->.
    std::shared_ptr<PdfDocument> document;
    std::shared_ptr<PdfPage> page;
    PdfPage* operator->() const { return page.get(); }
};

// Both strings are spliced as raw PDF text into the dictionaries, so a case can give any value,
// well formed or not. fileOf numbers its strings 2, 3 and 4 in the order listed, and /Kids and
// /Parent rely on those numbers.
OnePage pageWith(const std::string& own, const std::string& inherited = "", const std::string& object3 = "null")
{
    auto document = openBuilt(
        fileOf({ "<< /Type /Pages /Kids [4 0 R] /Count 1 " + inherited + " >>", object3, "<< /Type /Page /Parent 2 0 R " + own + " >>" }));
    auto page = document->page(0);
    return { std::move(document), std::move(page) };
}

TEST(PageAttributesTest, Boxes)
{
    struct Case {
        std::string own;
        std::string inherited;
        PdfRect media;
        PdfRect crop;
    };
    const PdfRect letter { 0, 0, 612, 792 };
    // With no usable media box anywhere, both boxes fall back to Letter. In the row with 3 0 R the
    // reference resolves to 300.5 and the fifth number, 999, is dropped. A media box of the wrong
    // type (7) does not end the search, so the parent's is taken. The crop box is looked up on its
    // own and then cut to the media box: [50 50 200 200] on a 100 by 100 page becomes [50 50 100
    // 100]. If nothing is left of it, or it has no width as in [5 5 5 90], the media box is
    // reported instead.
    const std::vector<Case> cases = {
        { "", "", letter, letter },
        { "/MediaBox [0 0 0 0]", "", letter, letter },
        { "/MediaBox [612 792 0 0]", "", letter, letter },
        { "/MediaBox [0 0 200]", "", letter, letter },
        { "/MediaBox [0 0 200 (x)]", "", letter, letter },
        { "/MediaBox [10 20 3 0 R 400 999]", "", { 10, 20, 300.5, 400 }, { 10, 20, 300.5, 400 } },
        { "/MediaBox 7", "/MediaBox [0 0 300 400]", { 0, 0, 300, 400 }, { 0, 0, 300, 400 } },
        { "/MediaBox [0 0 100 100]", "/MediaBox [0 0 300 400] /CropBox [10 10 50 50]", { 0, 0, 100, 100 }, { 10, 10, 50, 50 } },
        { "/MediaBox [0 0 100 100] /CropBox [50 50 200 200]", "", { 0, 0, 100, 100 }, { 50, 50, 100, 100 } },
        { "/MediaBox [0 0 100 100] /CropBox [200 200 300 300]", "", { 0, 0, 100, 100 }, { 0, 0, 100, 100 } },
        { "/MediaBox [0 0 100 100] /CropBox [5 5 5 90]", "", { 0, 0, 100, 100 }, { 0, 0, 100, 100 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.own + " | " + c.inherited);
        const auto page = pageWith(c.own, c.inherited, "300.5");
        EXPECT_EQ(page->mediaBox(), c.media) << page->mediaBox().toString();
        EXPECT_EQ(page->cropBox(), c.crop) << page->cropBox().toString();
    }
}

TEST(PageAttributesTest, RotationIsFlooredAndOnlyIntegersCount)
{
    struct Case {
        std::string own;
        std::string inherited;
        int rotation;
    };
    // Angles are taken modulo 360 and then floored to a multiple of 90: 450 gives 90, 135 gives
    // 90, and -45 becomes 315 and so 270. A real such as 90.0 counts as absent, so the search goes
    // on to the parent's 180, while an own 0 is a value and hides the parent's 270.
    const std::vector<Case> cases = {
        { "", "", 0 },
        { "/Rotate 90", "", 90 },
        { "/Rotate -90", "", 270 },
        { "/Rotate 450", "", 90 },
        { "/Rotate 45", "", 0 },
        { "/Rotate 135", "", 90 },
        { "/Rotate -45", "", 270 },
        { "/Rotate 3690", "", 90 },
        { "/Rotate 90.0", "", 0 },
        { "/Rotate 90.0", "/Rotate 180", 180 },
        { "", "/Rotate 270", 270 },
        { "/Rotate 0", "/Rotate 270", 0 },
        { "/Rotate 3 0 R", "", 180 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.own + " | " + c.inherited);
        EXPECT_EQ(pageWith(c.own, c.inherited, "180")->rotation(), c.rotation);
    }
}

TEST(PageAttributesTest, InheritanceTakesTheNearestNodeOfTheRightKind)
{
    // Root (2) gives Resources, MediaBox and Rotate; the middle node (3) overrides MediaBox with a
    // referenced array and gives a Rotate that is a real (ignored) and Resources that is no
    // dictionary (ignored).
    const auto document = openBuilt(fileOf({ "<< /Type /Pages /Kids [3 0 R] /Resources << /Font << /F1 6 0 R >> >> "
                                             "/MediaBox [0 0 10 10] /Rotate 90 >>",
        "<< /Type /Pages /Kids [4 0 R 5 0 R] /MediaBox 7 0 R /Rotate 180.0 /Resources 42 >>", "<< /Type /Page >>",
        "<< /Type /Page /Resources << /XObject << >> >> /Rotate 180 >>", "<< /Type /Font >>", "[0 0 70 80]" }));
    // None of the nodes has a /Parent, so inherited values can only come from the way down through
    // /Kids. The second pass drops the cached pages and asks for the whole list first; both ways
    // must report the same.
    for (const bool viaList : { false, true }) {
        SCOPED_TRACE(viaList ? "page list" : "lookup");
        if (viaList) {
            document->invalidatePageCache();
            (void)document->pages();
        }
        const auto first = document->page(0);
        const auto second = document->page(1);
        EXPECT_EQ(first->mediaBox(), (PdfRect { 0, 0, 70, 80 }));
        EXPECT_EQ(first->rotation(), 90);
        EXPECT_TRUE(first->resources()->get("Font"));
        EXPECT_EQ(second->rotation(), 180);
        // A page's own /Resources replaces the inherited dictionary as a whole. The two are not
        // merged, so the root's /Font is out of reach here.
        EXPECT_FALSE(second->resources()->get("Font"));
        EXPECT_TRUE(second->resources()->get("XObject"));
    }
}

TEST(PageAttributesTest, ResourcesOfAPageWithoutAnyAreDetached)
{
    const auto page = pageWith("");
    // The write lands in a dictionary that is not part of the page, so the next call gives an
    // empty one again and the page gains no /Resources key.
    page->resources()->set("Font", std::make_shared<CosDictionary>());
    EXPECT_TRUE(page->resources()->empty());
    EXPECT_FALSE(page->dictionary()->containsKey("Resources"));
}

std::string streamObject(const std::string& dictionary, const std::string& data)
{
    // The data goes in as given and /Length is its size. Nothing is encoded, so a /Filter in
    // `dictionary` only claims an encoding.
    return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

TEST(PageAttributesTest, ContentBytesJoinDecodablePartsWithLineFeeds)
{
    struct Case {
        std::string contents;
        std::string expected;
    };
    const std::vector<Case> cases = {
        { "", "" },
        { "/Contents 3 0 R", "0 0 m" },
        { "/Contents [3 0 R 5 0 R]", "0 0 m\n1 1 l S" },
        // The broken part comes first: no line feed is written before the next one.
        { "/Contents [6 0 R 5 0 R 7 0 R 3 0 R]", "1 1 l S\n0 0 m" },
        { "/Contents [8 0 R 99 0 R (x)]", "" },
        { "/Contents 8 0 R", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        // Objects 3 and 5 are the readable streams, 4 is the page, 6 is no valid Flate data, 7
        // names an unknown filter, 8 is a string and 99 does not exist. Parts that cannot be read
        // are left out without failing the call.
        const auto document = openBuilt(fileOf({ "<< /Type /Pages /Kids [4 0 R] /Count 1 >>", streamObject("", "0 0 m"),
            "<< /Type /Page /Parent 2 0 R " + c.contents + " >>", streamObject("", "1 1 l S"),
            streamObject("/Filter /FlateDecode", "not zlib"), streamObject("/Filter /JBIG9Decode", "??"), "(a string)" }));
        const Bytes bytes = document->page(0)->contentBytes();
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.expected);
    }
}

TEST(PageAttributesTest, AnnotationListIsKeptWhileAnnotsKeepsItsIdentityAndLength)
{
    const auto document = openBuilt(fileOf({ "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "<< /Type /Page /Annots [4 0 R 5 0 R 6] >>",
        "<< /Subtype /Text /Rect [10 20 5 8] /F 4 >>", "<< /Subtype /Link >>" }));
    const auto page = document->page(0);
    const auto first = page->annotations();
    // The third entry of /Annots, the integer 6, is no dictionary and gives no annotation.
    ASSERT_EQ(first->size(), 2U);
    EXPECT_EQ((*first)[0]->subtype(), "Text");
    // The corners (10, 20) and (5, 8) are sorted into lower left and upper right.
    EXPECT_EQ((*first)[0]->rect(), (PdfRect { 5, 8, 10, 20 }));
    EXPECT_EQ((*first)[0]->flags(), 4);
    EXPECT_EQ((*first)[1]->rect(), (PdfRect {}));
    EXPECT_EQ(page->annotations(), first);

    auto annots = page->dictionary()->getAs<CosArray>("Annots");
    annots->items()[2] = std::make_shared<CosReference>(5, 0);
    EXPECT_EQ(page->annotations(), first) << "an entry replaced in place is not seen";
    // The array grows from three entries to four, so the list is built anew. It now refers to
    // objects 4, 5, 5 and 4, and a repeated reference gives an annotation each time.
    annots->add(std::make_shared<CosReference>(4, 0));
    EXPECT_EQ(page->annotations()->size(), 4U);

    page->dictionary()->set("Annots", std::make_shared<CosName>("junk"));
    EXPECT_TRUE(page->annotations()->empty());
}

} // namespace
} // namespace pdf
