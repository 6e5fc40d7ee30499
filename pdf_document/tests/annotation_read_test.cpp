// Guards the annotation read model, actions and destinations: what links and widgets carry, which
// appearance is the normal one, named destinations by dictionary and name tree, and scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_test_support.h"
#include "pdf_document/pdf_action.h"
#include "pdf_document/pdf_annotation.h"
#include "pdf_document/pdf_destination.h"

namespace pdf {
namespace {

using testing::TestPdfBuilder;

// A document of two pages (objects 3 and 4) whose first page holds the annotations given as
// object bodies numbered from 10; `catalogExtra` goes into the catalogue (object 1).
struct AnnotatedFile {
    // Kept next to the list so that tests can look up objects of the same document, as the
    // appearance test does through cos().
    std::shared_ptr<PdfDocument> document;
    std::shared_ptr<const PdfPage::Annotations> annotations;
};

AnnotatedFile annotated(const std::vector<std::string>& bodies, const std::string& catalogExtra = "",
    const std::vector<std::string>& extraObjects = {})
{
    // Annotation bodies take the numbers from 10 and extra objects those from 50, so up to 40
    // annotations fit before the two ranges meet. The fixed numbers let the bodies refer to each
    // other by hand, such as /Parent 50 0 R.
    TestPdfBuilder file;
    std::string annots;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        annots += std::to_string(10 + i) + " 0 R ";
    }
    file.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /Annots [" + annots + "] >>")
        .object(4, "<< /Type /Page /Parent 2 0 R >>");
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        file.object(static_cast<std::int64_t>(10 + i), bodies[i]);
    }
    for (std::size_t i = 0; i < extraObjects.size(); ++i) {
        file.object(static_cast<std::int64_t>(50 + i), extraObjects[i]);
    }
    // /Size is one more than the highest number in use: two extra objects end at 51 and give 52.
    // Without extras it is 50, which still covers the annotations from 10 on.
    file.table("<< /Size " + std::to_string(50 + extraObjects.size()) + " /Root 1 0 R >>");
    auto document = PdfDocument::open(file.bytes());
    // The list has to be taken before the document pointer is moved into the result.
    auto list = document->page(0)->annotations();
    return { std::move(document), std::move(list) };
}

// Gives null when the annotation is of another kind, so a test that dereferences the result also
// relies on the subtype having been recognised.
template <class T> std::shared_ptr<const T> as(const std::shared_ptr<const PdfAnnotation>& annotation)
{
    return std::dynamic_pointer_cast<const T>(annotation);
}

// The annotation must be a link, since the cast result is dereferenced at once. A link without an
// action, or with one of another type, gives null.
template <class T> std::shared_ptr<const T> actionOf(const std::shared_ptr<const PdfAnnotation>& annotation)
{
    return std::dynamic_pointer_cast<const T>(as<PdfLinkAnnotation>(annotation)->action());
}

TEST(AnnotationReadTest, CommonFields)
{
    const auto file = annotated({ "<< /Subtype /Square >>", "<< /Subtype /Circle /Rect [100 200 10 20] /F 4.0 >>",
        "<< /Subtype 5 /StateModel (Review) /RT /Group /F 6 >>" });
    const auto& list = *file.annotations;
    ASSERT_EQ(list.size(), 3U);
    // Without /Rect the rectangle is the default one, not an error.
    EXPECT_EQ(list[0]->rect(), (PdfRect {}));
    // The corners are given upper right first, [100 200 10 20], and come back sorted, with the
    // smaller x and y in front.
    EXPECT_EQ(list[1]->rect(), (PdfRect { 10, 20, 100, 200 }));
    // /F 4.0 is a real, not an integer, so it is not taken as flags and the value stays 0.
    EXPECT_EQ(list[1]->flags(), 0);
    // A subtype that is not a name reads as empty, and the annotation still stays in the list with
    // its other fields.
    EXPECT_EQ(list[2]->subtype(), "");
    EXPECT_EQ(list[2]->flags(), 6);
    EXPECT_EQ(list[2]->stateModel(), "Review");
    EXPECT_EQ(list[2]->replyType(), "Group");
    EXPECT_FALSE(list[0]->stateModel());
}

TEST(AnnotationReadTest, LinkActions)
{
    const auto file = annotated({
        "<< /Subtype /Link /A << /S /URI /URI (https://example.org/) >> /Dest [4 0 R /Fit] >>",
        "<< /Subtype /Link /A << /S /GoTo /D /Missing >> /Dest [4 0 R /Fit] >>",
        "<< /Subtype /Link /Dest [4 0 R /XYZ 100 null 0] >>",
        "<< /Subtype /Link /A << /S /Named /N /NextPage >> >>",
        "<< /Subtype /Link /A << /S /Launch >> >>",
        "<< /Subtype /Link /A << /S /URI >> >>",
        "<< /Subtype /Link >>",
    });
    const auto& list = *file.annotations;
    // /A and /Dest are both present and valid here, and the URI action from /A is the one
    // returned.
    EXPECT_EQ(actionOf<PdfUriAction>(list[0])->uri(), "https://example.org/");
    EXPECT_FALSE(as<PdfLinkAnnotation>(list[1])->action()) << "/A beats /Dest even when it does not parse";
    const auto goTo = actionOf<PdfGoToAction>(list[2]);
    ASSERT_TRUE(goTo);
    // Page indices count from 0: object 4 is the second page, so the index is 1.
    EXPECT_EQ(goTo->destination().pageIndex, 1);
    EXPECT_EQ(goTo->destination().fitType, "XYZ");
    // A null in /XYZ means leave this value as it is, so it must stay apart from the 0 that
    // follows it. Hence the optional entries.
    EXPECT_EQ(goTo->destination().parameters, (std::vector<std::optional<double>> { 100, std::nullopt, 0 }));
    EXPECT_EQ(actionOf<PdfNamedAction>(list[3])->name(), "NextPage");
    // An action type the model does not cover still gives an object, which keeps it apart from a
    // link without any action.
    EXPECT_TRUE(actionOf<PdfUnknownAction>(list[4]));
    // A URI action without its /URI entry counts as no action.
    EXPECT_FALSE(as<PdfLinkAnnotation>(list[5])->action());
    EXPECT_FALSE(as<PdfLinkAnnotation>(list[6])->action());
}

TEST(AnnotationReadTest, WidgetFieldNamesWalkTheParentChain)
{
    const auto file = annotated({ "<< /Subtype /Widget /Parent 50 0 R >>", "<< /Subtype /Widget /T (a) /Parent 51 0 R /FT /Btn >>",
                                    "<< /Subtype /Widget /Parent 52 0 R >>", "<< /Subtype /Widget >>" },
        "", { "<< /T (parent) /FT /Tx >>", "<< /T (b) /FT /Ch /Parent 53 0 R >>", "<< /Parent 52 0 R /T (loop) >>", "<< /Kids [] >>" });
    const auto& list = *file.annotations;
    // The widget has neither /T nor /FT, so both come from its parent, object 50.
    EXPECT_EQ(as<PdfWidgetAnnotation>(list[0])->fieldName(), "parent");
    EXPECT_EQ(as<PdfWidgetAnnotation>(list[0])->fieldType(), "Tx");
    // Names are joined from the outermost field inwards with dots: b from object 51, then a from
    // the widget. Object 53 above them has no /T and adds neither text nor a dot.
    EXPECT_EQ(as<PdfWidgetAnnotation>(list[1])->fieldName(), "b.a");
    // The widget's own /FT comes before the /Ch of its parent.
    EXPECT_EQ(as<PdfWidgetAnnotation>(list[1])->fieldType(), "Btn");
    // Object 52 names itself as its parent. The walk has to stop there and count the name once,
    // not loop or give "loop.loop".
    EXPECT_EQ(as<PdfWidgetAnnotation>(list[2])->fieldName(), "loop");
    EXPECT_FALSE(as<PdfWidgetAnnotation>(list[3])->fieldName());
    EXPECT_FALSE(as<PdfWidgetAnnotation>(list[3])->fieldType());
}

TEST(AnnotationReadTest, NormalAppearanceByState)
{
    // Both states get the same empty stream, so the checks below tell them apart by object
    // identity and not by content.
    const std::string on = "<< /Length 0 >>\nstream\n\nendstream";
    const auto file = annotated({ "<< /Subtype /Widget /AP << /N << /On 50 0 R /Off 51 0 R >> >> >>",
                                    "<< /Subtype /Widget /AP << /N << /On 50 0 R >> >> >>",
                                    "<< /Subtype /Widget /AS /Off /AP << /N << /On 50 0 R /Off 51 0 R >> >> >>",
                                    "<< /Subtype /Square /AP << /N 50 0 R >> >>", "<< /Subtype /Square /AP << /N 7 >> >>" },
        "", { on, on });
    const auto& list = *file.annotations;
    CosDocument& cos = file.document->cos();
    // Two states and no /AS leave the choice open, so no appearance is given rather than a guess.
    EXPECT_FALSE(list[0]->normalAppearance());
    // With a single state there is nothing to choose, and it is used even without /AS.
    EXPECT_EQ(list[1]->normalAppearance(), cos.getObject(50, 0));
    EXPECT_EQ(list[2]->normalAppearance(), cos.getObject(51, 0));
    EXPECT_EQ(list[3]->normalAppearance(), cos.getObject(50, 0));
    // /N must be a stream or a dictionary of states, so a number gives no appearance.
    EXPECT_FALSE(list[4]->normalAppearance());
}

TEST(AnnotationReadTest, NamedDestinationsPreferTheDestsDictionary)
{
    // "both" is in /Dests (page 2) and in the tree (page 1); "tree" only in the tree, one level
    // down, behind a kid that points back to the root; "alias" is a name leading to a string.
    const auto file = annotated({ "<< /Subtype /Link /Dest /both >>", "<< /Subtype /Link /Dest (tree) >>",
                                    "<< /Subtype /Link /Dest /alias >>", "<< /Subtype /Link /Dest (absent) >>" },
        "/Dests << /both [4 0 R /Fit] /alias (tree) >> /Names << /Dests 50 0 R >>",
        { "<< /Kids [50 0 R 51 0 R] /Names [(both) [3 0 R /Fit]] >>", "<< /Kids [50 0 R] /Names [(tree) << /D [4 0 R /FitH 5] >>] >>" });
    const auto& list = *file.annotations;
    // Index 1 is the page from /Dests; the entry of the same name in the tree would give 0.
    EXPECT_EQ(actionOf<PdfGoToAction>(list[0])->destination().pageIndex, 1);
    const auto tree = actionOf<PdfGoToAction>(list[1]);
    ASSERT_TRUE(tree);
    // The tree entry is a dictionary, so the destination array has to be taken from its /D.
    EXPECT_EQ(tree->destination().fitType, "FitH");
    EXPECT_EQ(actionOf<PdfGoToAction>(list[2])->destination().pageIndex, 1);
    // A missing name makes the search go through the whole tree, including the kid that points
    // back to the root, so this also shows that the walk ends.
    EXPECT_FALSE(as<PdfLinkAnnotation>(list[3])->action());
}

// Names are read from the document once, yet find what a search of the tree finds: the first of
// two entries of a name, and the current tree after the catalogue was given another (as a merge
// does); a node that cannot be read leaves each name to be searched for on its own.
TEST(AnnotationReadTest, NamedDestinationsReadOnceFollowTheCatalogue)
{
    const auto file = annotated({}, "/Names << /Dests 50 0 R >>",
        { "<< /Kids [51 0 R 52 0 R] >>", "<< /Names [(a) [3 0 R /Fit] (twice) [3 0 R /FitH 1]] >>",
            "<< /Names [(twice) [4 0 R /Fit] (b) [4 0 R /XYZ 1 2 3]] >>" });
    PdfDocument& document = *file.document;
    // Gives -1 when the name leads nowhere, which no real page index can equal.
    const auto pageOf = [&](const std::string& name) {
        const auto destination = PdfDestination::parse(document, CosString::fromText(name));
        return destination ? destination->pageIndex : -1;
    };
    EXPECT_EQ(pageOf("a"), 0);
    // The second leaf sends "twice" to page index 1, so 0 shows that the first entry in tree order
    // wins.
    EXPECT_EQ(pageOf("twice"), 0);
    EXPECT_EQ(pageOf("b"), 1);
    EXPECT_EQ(pageOf("none"), -1);
    ASSERT_TRUE(document.namedDestinations());
    // Four entries in two leaves hold three different names, because "twice" is counted once.
    EXPECT_EQ(document.namedDestinations()->entries().size(), 3u);

    auto leaf = std::make_shared<CosDictionary>();
    leaf->set("Names", std::make_shared<CosArray>(std::vector<CosObjectPtr> { CosString::fromText("a"),
                           std::make_shared<CosArray>(std::vector<CosObjectPtr> { std::make_shared<CosReference>(4, 0) }) }));
    auto names = std::make_shared<CosDictionary>();
    names->set("Dests", leaf);
    // Replacing /Names after lookups have been answered must make the names read before invalid:
    // "a" now leads to object 4 instead of 3, and "b" is gone because the new leaf does not list
    // it.
    document.catalog()->set("Names", names);
    EXPECT_EQ(pageOf("a"), 1);
    EXPECT_EQ(pageOf("b"), -1);
    // The new tree has no "b", so it can only be found through the /Dests dictionary added here.
    // Its page is given as the integer 0, not as a reference.
    document.catalog()->set("Dests", std::make_shared<CosDictionary>(std::vector<CosDictionaryEntry> {
                                          { "b", std::make_shared<CosArray>(std::vector<CosObjectPtr> { std::make_shared<CosInteger>(0) }) } }));
    EXPECT_EQ(pageOf("b"), 0);
}

TEST(AnnotationReadTest, ExplicitDestinations)
{
    const auto document = PdfDocument::open(testing::flatTree(3).bytes());
    // Parses an array built in memory, so each case needs no file of its own.
    const auto parse = [&](std::vector<CosObjectPtr> items) {
        return PdfDestination::parse(*document, std::make_shared<CosArray>(std::move(items)));
    };
    const auto destination = parse({ std::make_shared<CosReference>(5, 0) });
    ASSERT_TRUE(destination);
    // The three pages are objects 3 to 5, so object 5 has index 2. A missing fit type reads as Fit
    // without parameters.
    EXPECT_EQ(destination->pageIndex, 2);
    EXPECT_EQ(destination->fitType, "Fit");
    EXPECT_TRUE(destination->parameters.empty());
    EXPECT_FALSE(parse({}));
    // A negative page number, like an empty array or a name in place of the page, gives no
    // destination.
    EXPECT_FALSE(parse({ std::make_shared<CosInteger>(-1) }));
    EXPECT_FALSE(parse({ std::make_shared<CosName>("x") }));
    // The number 7 lies beyond the three pages and still gives a destination, and a fit type that
    // is not a name falls back to Fit.
    EXPECT_EQ(parse({ std::make_shared<CosInteger>(7), std::make_shared<CosInteger>(1) })->fitType, "Fit");
}

// A name tree nested as deep as the file allows: the search keeps its path off the call stack.
TEST(AnnotationReadTest, ADeepNameTreeIsSearchedWithoutTheCallStack)
{
    constexpr int kDepth = 50000;
    std::vector<std::string> tree;
    for (int i = 0; i < kDepth; ++i) {
        // Object 50 + i points at 51 + i, so the chain ends at object 100050, the leaf pushed
        // after the loop. A search calling itself for each level would need about 50000 nested
        // calls to reach it.
        tree.push_back("<< /Kids [" + std::to_string(51 + i) + " 0 R] >>");
    }
    tree.push_back("<< /Names [(deep) [4 0 R /Fit]] >>");
    const auto file = annotated({ "<< /Subtype /Link /Dest (deep) >>" }, "/Names << /Dests 50 0 R >>", tree);
    EXPECT_EQ(actionOf<PdfGoToAction>((*file.annotations)[0])->destination().pageIndex, 1);
}

TEST(AnnotationReadTest, JavaScriptFromStringsAndStreams)
{
    // Holds a valid two-byte character and the byte 0xFF, which cannot occur in UTF-8. The first
    // must come through unchanged, the second as the replacement character EF BF BD.
    const std::string script = "app.alert('\xC3\xA9') \xFF!";
    const Bytes compressed = testing::zlibCompressed(testing::bytesOf(script));
    // The string is built from iterators because compressed data may hold zero bytes, at which a C
    // string would end.
    const std::string stream = "<< /Filter /FlateDecode /Length " + std::to_string(compressed.size()) + " >>\nstream\n"
        + std::string(compressed.begin(), compressed.end()) + "\nendstream";
    const auto file = annotated({ "<< /Subtype /Widget /A << /S /JavaScript /JS 50 0 R >> >>",
                                    "<< /Subtype /Widget /A << /S /JavaScript /JS (print\\(\\)) >> >>",
                                    "<< /Subtype /Widget /A << /S /JavaScript /JS 7 >> >>" },
        "", { stream });
    const auto& list = *file.annotations;
    const auto script0 = std::dynamic_pointer_cast<const PdfJavaScriptAction>(as<PdfWidgetAnnotation>(list[0])->action());
    ASSERT_TRUE(script0);
    EXPECT_EQ(script0->script(), "app.alert('\xC3\xA9') \xEF\xBF\xBD!");
    const auto script1 = std::dynamic_pointer_cast<const PdfJavaScriptAction>(as<PdfWidgetAnnotation>(list[1])->action());
    // The PDF string holds print\(\) with escaped brackets; reading it takes the backslashes away.
    EXPECT_EQ(script1->script(), "print()");
    // /JS must be a string or a stream, so a number gives no action.
    EXPECT_FALSE(as<PdfWidgetAnnotation>(list[2])->action());
}

} // namespace
} // namespace pdf
