/*
 * Checks that pages can be reordered, extracted into a new file and appended from another document
 * without losing what they inherited or where their links lead. Small PDFs are written by hand as
 * text, changed through PdfEditor or extractPages, and the saved bytes are opened again, so the
 * assertions mostly read what reached the file. The object numbers in the two fixture builders
 * matter, because expected values name them. Whether something was shared or copied is told by
 * resolving two references and comparing the object pointers. Where qpdf or pdftoppm is used, it
 * serves as a second reader independent of this library.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "document_test_support.h"
#include "fixture_files.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_annotation.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_editor.h"

namespace pdf {
namespace {

using testing::argumentErrorText;
using testing::fileOf;
using testing::flatTree;
using testing::objectNumberOf;
using testing::openBuilt;

// Three pages under two intermediate nodes: the root gives resources and a rotation, the first
// node a media box; page 5 has its own media box and turns by 450.
testing::TestPdfBuilder nestedThreePages(const std::string& header = "%PDF-1.7\n")
{
    // The header is a parameter because the version of an extracted file is derived from it.
    testing::TestPdfBuilder file(header);
    file.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    file.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /Resources 9 0 R /Rotate 90 >>");
    file.object(3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /MediaBox [0 0 300 400] >>");
    // This crop box reaches past the Letter page that object 7 falls back to, having no media box
    // on its path: -10 is cut to 0 and 900 to 792.
    file.object(4, "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R] /Count 1 /CropBox [-10 10 200 900] >>");
    file.object(5, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 10 20] /Rotate 450 /Contents 8 0 R >>");
    file.object(6, "<< /Type /Page /Parent 3 0 R >>");
    file.object(7, "<< /Type /Page /Parent 4 0 R >>");
    file.object(8, "<< /Length 12 >>\nstream\n0 0 5 5 re f\nendstream");
    file.object(9, "<< /Font << >> >>");
    file.object(10, "<< /Title (Three) >>");
    // /Size is one more than the highest object number, 10, and must grow with any object added
    // above.
    file.table("<< /Size 11 /Root 1 0 R /Info 10 0 R >>");
    return file;
}

std::vector<double> numbersOf(CosDocument& cos, const CosObjectPtr& value)
{
    std::vector<double> out;
    if (const auto array = cosCast<CosArray>(cos.resolve(value))) {
        for (const auto& item : *array) {
            // Entries that are not reals become -999, so a comparison also proves that the box was
            // written with reals and not copied from integers in the source. A value that is no
            // array gives an empty result.
            const auto* real = item->as<CosReal>();
            out.push_back(real != nullptr ? real->value() : -999);
        }
    }
    return out;
}

TEST(PageStructureTest, ReorderFlattensTheTreeAndKeepsWhatPagesInherited)
{
    const auto document = openBuilt(nestedThreePages());
    PdfEditor editor(document);
    // Each entry is the old index of the page that goes to that place, so objects 5, 6, 7 become
    // 7, 5, 6.
    editor.reorderPages({ 2, 0, 1 });
    const Bytes saved = editor.save();
    const auto reopened = PdfDocument::open(saved);
    CosDocument& cos = reopened->cos();
    const auto root = cosCast<CosDictionary>(cos.resolve(reopened->catalog()->get("Pages")));
    ASSERT_TRUE(root);
    // The pages keep their object numbers and hang directly under the old root, object 2; the
    // intermediate nodes 3 and 4 drop out of the tree. What those nodes gave must therefore stand
    // in each page itself.
    EXPECT_EQ(root->get("Kids")->toString(), "[7 0 R 5 0 R 6 0 R]");
    EXPECT_EQ(root->getAs<CosInteger>("Count")->value(), 3);
    ASSERT_EQ(reopened->pageCount(), 3);
    for (std::int64_t i = 0; i < 3; ++i) {
        const auto page = reopened->page(i)->dictionary();
        SCOPED_TRACE(i);
        EXPECT_EQ(page->get("Parent")->toString(), "2 0 R");
        EXPECT_EQ(page->get("Resources")->toString(), "9 0 R");
    }
    const auto first = reopened->page(0)->dictionary();
    // No node above this page has a media box, so the default Letter size is written out.
    EXPECT_EQ(numbersOf(cos, first->get("MediaBox")), (std::vector<double> { 0, 0, 612, 792 }));
    // The inherited crop box reaches outside the media box: its intersection is written.
    EXPECT_EQ(numbersOf(cos, first->get("CropBox")), (std::vector<double> { 0, 10, 200, 792 }));
    EXPECT_EQ(first->get("Rotate")->toString(), "90");
    const auto second = reopened->page(1)->dictionary();
    // Values the page already had stay as they were: the box keeps its integers and 450 is not
    // reduced to 90.
    EXPECT_EQ(second->get("MediaBox")->toString(), "[0 0 10 20]");
    EXPECT_EQ(second->get("Rotate")->toString(), "450");
    const auto third = reopened->page(2)->dictionary();
    EXPECT_EQ(numbersOf(cos, third->get("MediaBox")), (std::vector<double> { 0, 0, 300, 400 }));
    // No node on the way to object 6 gives a crop box, so none is made up for it.
    EXPECT_FALSE(third->containsKey("CropBox"));
    EXPECT_EQ(third->get("Rotate")->toString(), "90");

    testing::ScratchFolder folder;
    EXPECT_TRUE(testing::qpdfCheckClean(folder.write("reordered.pdf", saved)));
}

TEST(PageStructureTest, ReorderAcceptsOnlyPermutations)
{
    const auto document = openBuilt(flatTree(3));
    PdfEditor editor(document);
    // The rejected orders repeat a page, leave one out, go one past the end and start below zero.
    for (const std::vector<std::int64_t>& order : std::vector<std::vector<std::int64_t>> { { 0, 0, 1 }, { 0, 1 }, { 0, 1, 3 }, { -1, 0, 1 } }) {
        // A find result of 0 means that the message begins with this text; the list of indices
        // that follows differs by case.
        EXPECT_EQ(argumentErrorText([&] { editor.reorderPages(order); }).find("Invalid argument (order): must be a permutation of 0..2"), 0U);
    }
    EXPECT_EQ(argumentErrorText([&] { editor.reorderPages({ 0, 0, 1 }); }),
        "Invalid argument (order): must be a permutation of 0..2: [0, 0, 1]");
    // The order is checked before anything is changed, so a refused call leaves no trace in the
    // editor.
    EXPECT_FALSE(editor.hasChanges());
    // The identity order still makes every page its own and the tree flat.
    editor.reorderPages({ 0, 1, 2 });
    EXPECT_TRUE(editor.hasChanges());

    const auto empty = openBuilt(fileOf({ "<< /Type /Pages /Kids [] /Count 0 >>" }));
    PdfEditor emptyEditor(empty);
    EXPECT_NE(argumentErrorText([&] { emptyEditor.reorderPages({ 0 }); }), "(accepted)");
    // With no pages the empty order is the one valid permutation, and the result must still save
    // and open.
    emptyEditor.reorderPages({});
    EXPECT_EQ(PdfDocument::open(emptyEditor.save())->pageCount(), 0);
}

TEST(PageStructureTest, PageDictionariesHeldInsideKidsCannotBeMaterialised)
{
    const auto document = openBuilt(fileOf({ "<< /Type /Pages /Kids [<< /Type /Page >>] /Count 1 >>" }));
    PdfEditor editor(document);
    try {
        // A reference needs an object number, and this page is written straight into /Kids without
        // one, so the flattened tree could not point to it.
        editor.reorderPages({ 0 });
        ADD_FAILURE() << "accepted";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "Bad state: page dictionary is not an indirect object");
    }
}

TEST(PageStructureTest, ExtractCopiesThePagesIntoANewFile)
{
    const auto document = openBuilt(nestedThreePages("%PDF-1.4\n"));
    const Bytes extracted = document->extractPages({ 2, 0 });
    Bytes streamed;
    // The pieces joined in the order they arrive must equal the bytes of the call that returns the
    // file in one go.
    document->extractPagesTo({ 2, 0 }, [&](ByteView piece) { streamed.insert(streamed.end(), piece.begin(), piece.end()); });
    EXPECT_EQ(streamed, extracted);
    const auto copy = PdfDocument::open(extracted);
    EXPECT_EQ(copy->version(), "1.4");
    // In the new file the page tree root is object 1, so the first page picked gets number 2.
    const auto pagesNode = cosCast<CosDictionary>(copy->cos().getObject(1, 0));
    ASSERT_TRUE(pagesNode);
    EXPECT_EQ(pagesNode->typeName(), "Pages");
    ASSERT_EQ(copy->pageCount(), 2);
    // Page objects are numbered first, in the order picked.
    EXPECT_EQ(objectNumberOf(*copy, *copy->page(0)->dictionary()), 2);
    EXPECT_EQ(objectNumberOf(*copy, *copy->page(1)->dictionary()), 3);
    EXPECT_EQ(copy->page(0)->cropBox(), (PdfRect { 0, 10, 200, 792 }));
    EXPECT_EQ(copy->page(1)->mediaBox(), (PdfRect { 0, 0, 10, 20 }));
    // The page still carries 450, which reads as 90. The other page gets its 90 from the old root,
    // which is not part of the new file.
    EXPECT_EQ(copy->page(1)->rotation(), 90);
    EXPECT_EQ(copy->page(0)->rotation(), 90);
    const auto info = cosCast<CosDictionary>(copy->cos().resolve(copy->cos().trailer()->get("Info")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getAs<CosString>("Title")->text(), "Three");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy->page(1)->contentBytes().data()), copy->page(1)->contentBytes().size()), "0 0 5 5 re f");
    // The source is unchanged.
    EXPECT_FALSE(document->page(2)->dictionary()->containsKey("Rotate"));

    testing::ScratchFolder folder;
    EXPECT_TRUE(testing::qpdfCheckClean(folder.write("extracted.pdf", extracted)));
    // A header whose version is not plainly two numbers, with letters after it or no minor part,
    // is not carried over and the new file gets 1.7.
    for (const std::string header : { "%PDF-1.4abc\n", "%PDF-2\n" }) {
        EXPECT_EQ(PdfDocument::open(openBuilt(nestedThreePages(header))->extractPages({ 0 }))->version(), "1.7") << header;
    }
    EXPECT_EQ(argumentErrorText([&] { (void)document->extractPages({}); }), "Invalid argument (indices): select at least one page");
    // Index 3 is one past the last of three pages; one bad index refuses the whole call.
    EXPECT_NE(argumentErrorText([&] { (void)document->extractPages({ 0, 3 }); }).find("(indices)"), std::string::npos);
}

// Pages that refer to each other and to pages left behind, shared resources, and streams.
testing::TestPdfBuilder linkedPages()
{
    testing::TestPdfBuilder file;
    // The named destination sits in a /Dests dictionary of the catalog, keyed by a name, while the
    // GoTo in object 11 refers to it by a string.
    file.object(1, "<< /Type /Catalog /Pages 2 0 R /Dests << /intro [3 0 R /XYZ 0 792 0] >> >>");
    file.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /Resources 20 0 R >>");
    file.object(3, "<< /Type /Page /Parent 2 0 R /Annots [10 0 R 11 0 R 12 0 R 13 0 R] >>");
    file.object(4, "<< /Type /Page /Parent 2 0 R /Annots [14 0 R] >>");
    file.object(5, "<< /Type /Page /Parent 2 0 R /Contents 21 0 R >>");
    // A link to page 5, a GoTo by name, a GoToR and a pop-up pair.
    file.object(10, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /P 3 0 R /Dest [5 0 R /XYZ 0 792 0] >>");
    file.object(11, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /GoTo /D (intro) >> >>");
    file.object(12, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /GoToR /F (o.pdf) /D [0 /Fit] >> >>");
    file.object(13, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Popup 15 0 R /P 3 0 R >>");
    file.object(14, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest [3 0 R /FitH 700] >>");
    file.object(15, "<< /Type /Annot /Subtype /Popup /Rect [0 0 1 1] /Parent 13 0 R >>");
    file.object(20, "<< /Font << /F1 22 0 R >> >>");
    // The three bytes are no valid Flate data, so a copy comes out right only if the stream is
    // passed on without decoding. Its /Length is a reference, to object 23.
    file.object(21, "<< /Length 23 0 R /Filter /FlateDecode >>\nstream\nxyz\nendstream");
    file.object(22, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    file.object(23, "3");
    file.table("<< /Size 24 /Root 1 0 R >>");
    return file;
}

TEST(PageStructureTest, ExtractedPagesLinkToCopiesAndDropWhatWasLeftBehind)
{
    const auto document = openBuilt(linkedPages());
    const auto copy = PdfDocument::open(document->extractPages({ 0, 1 }));
    CosDocument& cos = copy->cos();
    const auto first = copy->page(0);
    const auto annotations = first->annotations();
    ASSERT_EQ(annotations->size(), 4U);
    const auto& link = (*annotations)[0]->dictionary();
    // Without document data the destination is copied plainly: the page left behind is null.
    EXPECT_EQ(link->get("Dest")->toString(), "[null /XYZ 0 792 0]");
    // /P must lead to the copied page itself and not to a second copy made on the way through the
    // annotation.
    EXPECT_EQ(cos.resolve(link->get("P")).get(), first->dictionary().get());
    const auto& note = (*annotations)[3]->dictionary();
    const auto popup = cosCast<CosDictionary>(cos.resolve(note->get("Popup")));
    ASSERT_TRUE(popup);
    // The note and its pop-up refer to each other, so copying has to remember what it has already
    // copied; otherwise the circle would not close on the same two objects.
    EXPECT_EQ(cos.resolve(popup->get("Parent")).get(), note.get());
    const auto back = (*copy->page(1)->annotations())[0]->dictionary();
    // The link leads from the second page to the first, which was also picked, so its destination
    // lands on that page's copy.
    EXPECT_EQ(cos.resolve(cosCast<CosArray>(back->get("Dest"))->at(0)).get(), first->dictionary().get());
    // Inherited resources are one shared copy.
    EXPECT_EQ(cos.resolve(first->dictionary()->get("Resources")).get(), cos.resolve(copy->page(1)->dictionary()->get("Resources")).get());
    // The page holds a reference and not the dictionary itself; otherwise each page would carry
    // its own resources.
    EXPECT_TRUE(first->dictionary()->get("Resources")->is<CosReference>());
}

TEST(PageStructureTest, AppendingCopiesPagesAndRewritesDestinationsAgainstThem)
{
    const Bytes bytes = linkedPages().bytes();
    const auto destination = PdfDocument::open(bytes);
    PdfEditor editor(destination);
    // A document cannot be appended to itself. The test goes by the document object and not by its
    // content, since the same bytes opened a second time are accepted below.
    EXPECT_EQ(argumentErrorText([&] { editor.appendPagesFrom(*destination); }),
        "Invalid argument (source): source is this document; use movePage/reorderPages to rearrange within a file");
    const auto source = PdfDocument::open(bytes);
    editor.appendPagesFrom(*source);
    const auto merged = PdfDocument::open(editor.save());
    CosDocument& cos = merged->cos();
    // The three own pages come first, so indices 3, 4 and 5 are the copies of source objects 3, 4
    // and 5.
    ASSERT_EQ(merged->pageCount(), 6);
    const auto annotations = merged->page(3)->annotations();
    ASSERT_EQ(annotations->size(), 4U);
    // Explicit, against the appended copy of page 3, with real parameters.
    const auto link = (*annotations)[0]->dictionary();
    const auto target = cosCast<CosArray>(link->get("Dest"));
    ASSERT_TRUE(target);
    // Unlike in an extracted file without page 5, the target was appended too, so the link leads
    // to its copy.
    EXPECT_EQ(cos.resolve(target->at(0)).get(), merged->page(5)->dictionary().get());
    EXPECT_TRUE(target->at(2)->is<CosReal>());
    // The GoTo by name is replaced by an explicit array. Left as (intro), it would find the
    // destination document's own entry of that name.
    const auto named = cosCast<CosDictionary>((*annotations)[1]->dictionary()->get("A"));
    const auto explicitTarget = cosCast<CosArray>(named->get("D"));
    ASSERT_TRUE(explicitTarget);
    EXPECT_EQ(cos.resolve(explicitTarget->at(0)).get(), merged->page(3)->dictionary().get());
    // A GoToR counts pages in another file, so its page number 0 must not be rewritten.
    EXPECT_EQ(cosCast<CosDictionary>((*annotations)[2]->dictionary()->get("A"))->get("D")->toString(), "[0 /Fit]");
    // The stream keeps its bytes and filter; /Length is direct.
    const auto contents = cosCast<CosStream>(cos.resolve(merged->page(5)->dictionary()->get("Contents")));
    ASSERT_TRUE(contents);
    // The source gave the length as 23 0 R; writing the number itself spares the copy that extra
    // object.
    EXPECT_EQ(contents->dictionary()->get("Length")->toString(), "3");
    EXPECT_EQ(contents->dictionary()->get("Filter")->toString(), "/FlateDecode");
    EXPECT_EQ(contents->data().asStringView(), "xyz");
    // The source's named destination joins the destination's under a new name.
    EXPECT_EQ(cos.resolve(cosCast<CosDictionary>(cos.resolve(merged->catalog()->get("Names")))->get("Dests"))->toString().find("intro_2") != std::string::npos, true);
}

TEST(PageStructureTest, ImportingOnePageTwiceSharesEverythingElse)
{
    const auto document = openBuilt(linkedPages());
    // The source page at index 0 is picked twice, giving copies at places 1 and 2, while the page
    // that links to it comes first.
    const auto copy = PdfDocument::open(document->extractPages({ 1, 0, 0 }));
    CosDocument& cos = copy->cos();
    ASSERT_EQ(copy->pageCount(), 3);
    // Each pick needs a page dictionary of its own, or one object would stand in the page tree
    // twice.
    EXPECT_NE(copy->page(1)->dictionary().get(), copy->page(2)->dictionary().get());
    EXPECT_EQ(cos.resolve(copy->page(1)->dictionary()->get("Resources")).get(), cos.resolve(copy->page(2)->dictionary()->get("Resources")).get());
    // References to the page land on its last copy.
    const auto back = (*copy->page(0)->annotations())[0]->dictionary();
    EXPECT_EQ(cos.resolve(cosCast<CosArray>(back->get("Dest"))->at(0)).get(), copy->page(2)->dictionary().get());
}

TEST(PageStructureTest, EncryptedPagesAreCopiedDecryptedAndRenderAlike)
{
    if (!testing::haveTool("pdftoppm")) {
        GTEST_SKIP() << "pdftoppm is not installed";
    }
    testing::ScratchFolder folder;
    for (const char* name : { "engine/crypto/r4_aes128.pdf", "engine/crypto/r6_aes256_objstm.pdf", "engine/crypto/r2_rc4_40.pdf" }) {
        SCOPED_TRACE(name);
        const Bytes encrypted = testing::readFixture(name);
        const auto source = PdfDocument::open(encrypted);
        std::vector<std::int64_t> all(static_cast<std::size_t>(source->pageCount()));
        // The indices 0 to pageCount - 1 pick every page in its own order, so the two renderings
        // can be compared as a whole.
        std::iota(all.begin(), all.end(), 0);
        const Bytes plain = source->extractPages(all);
        EXPECT_TRUE(testing::qpdfCheckClean(folder.write("plain.pdf", plain)));
        // The two files have different names because the arguments may be evaluated in either
        // order; with a shared name one write could replace the other before it is rendered.
        EXPECT_EQ(testing::renderPages(folder.write("plain.pdf", plain)), testing::renderPages(folder.write("source.pdf", encrypted)));
    }
}

} // namespace
} // namespace pdf
