/*
 * Merges small hand-built PDFs, and some real ones, through PdfMerger::merge, reopens the result
 * and checks what became of fields, fonts, named destinations, optional content, output intents
 * and outlines. The builders give every file the same object numbers and the same font name, so
 * inputs collide on purpose and a wrong renumbering or renaming shows up. The first input is the
 * destination: its names and settings stay, and what later inputs bring is renamed or rewritten to
 * fit. Two outline tests leave the merger out and use PdfOutline and PdfEditor directly. External
 * tools add a second opinion on structure, page count and rendering.
 */
#include <gtest/gtest.h>

#include "document_test_support.h"
#include "fixture_files.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_editor.h"
#include "pdf_document/pdf_merger.h"
#include "pdf_document/pdf_outline.h"

namespace pdf {

// The outline steps the merge is built from, reached directly.
struct PdfEditorInternals {
    // Returns the outline root the catalogue already points at, or makes one; a second call gives
    // the same reference.
    static CosReference ensureOutlineRoot(PdfEditor& editor) { return editor.ensureOutlineRoot(); }
    // Rewrites the Count entries below and including `root`. An item's old Count matters only for
    // its sign, which says whether the item is open.
    static void recountOutline(PdfEditor& editor, const CosReference& root) { editor.recountOutline(root); }
    // Makes `children` the linked children of `parent`; an empty list leaves the parent without
    // First and Last.
    static void relink(PdfEditor& editor, const CosReference& parent, const std::vector<CosReference>& children)
    {
        editor.relinkOutlineChildren(parent, children);
    }
};

namespace {

using testing::argumentErrorText;
using testing::TestPdfBuilder;

// One page with one text field; `catalogExtra` and `formExtra` are spliced into the catalogue and
// the form, `objects` are further numbered bodies from 10.
Bytes formFile(const std::string& field, const std::string& catalogExtra = "", const std::string& formExtra = "",
    const std::vector<std::string>& objects = {})
{
    // `field` holds the raw entries of the widget, usually its /T; leaving /T out gives a field
    // without a name. Extra strings must be valid PDF syntax, since they are pasted in unchecked.
    TestPdfBuilder file;
    file.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /DR << /Font << /Helv 6 0 R >> /ProcSet [/PDF] >> " + formExtra
            + " >> " + catalogExtra + " >>");
    file.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    file.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [5 0 R] >>");
    file.object(5, "<< /Type /Annot /Subtype /Widget /FT /Tx " + field + " /Rect [10 10 100 30] /P 3 0 R >>");
    file.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < objects.size(); ++i) {
        file.object(static_cast<std::int64_t>(i) + 10, objects[i]);
    }
    // Size must be one above the highest object number: with two extra bodies they are 10 and 11,
    // so Size is 12.
    file.table("<< /Size " + std::to_string(10 + objects.size()) + " /Root 1 0 R >>");
    return file.bytes();
}

// Resolving first lets the form be either a direct dictionary of the catalogue or a reference, so
// tests need not care which the merge wrote.
std::shared_ptr<CosDictionary> formOf(PdfDocument& document)
{
    return cosCast<CosDictionary>(document.cos().resolve(document.catalog()->get("AcroForm")));
}

// Names come in the order of the Fields array, so comparisons also check that imported fields
// follow the destination's. An entry that is no dictionary or has no string /T shows as "?".
std::vector<std::string> rootFieldNames(PdfDocument& document)
{
    std::vector<std::string> names;
    CosDocument& cos = document.cos();
    for (const auto& entry : *cosCast<CosArray>(cos.resolve(formOf(document)->get("Fields")))) {
        const auto field = cosCast<CosDictionary>(cos.resolve(entry));
        const auto* name = field ? cos.resolve(field->get("T"))->as<CosString>() : nullptr;
        names.push_back(name != nullptr ? name->text() : "?");
    }
    return names;
}

// Compares the raw bytes of a string object. Anything else gives "(none)", so a missing entry
// shows up as a readable mismatch.
std::string textOf(CosDocument& cos, const CosObjectPtr& value)
{
    const auto* text = cos.resolve(value)->as<CosString>();
    return text != nullptr ? std::string(text->byteText()) : "(none)";
}

// `other` is passed twice to show that equal inputs are not folded together: each copy brings its
// own field and its own font.
TEST(DocumentMergeTest, RootFieldsGetUniqueNamesAndDefaultAppearancesFollowRenamedFonts)
{
    const Bytes first = formFile("/T (Total) /DA (/Helv 12 Tf 0 g)");
    const Bytes other = formFile("/T (Total)", "", "/DA (/Helv 9 Tf 1 0 0 rg) /Q 2 /NeedAppearances true");
    const auto merged = PdfDocument::open(PdfMerger::merge({ first, other, other, formFile(""), formFile("") }));
    EXPECT_EQ(merged->pageCount(), 5);
    // The second and third Total take the suffixes _2 and _3. Fields without a name are called
    // Imported, and that name is made unique in the same way.
    EXPECT_EQ(rootFieldNames(*merged), (std::vector<std::string> { "Total", "Total_2", "Total_3", "Imported", "Imported_2" }));
    CosDocument& cos = merged->cos();
    const auto form = formOf(*merged);
    const auto fonts = cosCast<CosDictionary>(cos.resolve(cosCast<CosDictionary>(cos.resolve(form->get("DR")))->get("Font")));
    ASSERT_TRUE(fonts);
    std::vector<std::string> fontNames;
    for (const auto& entry : *fonts) {
        fontNames.push_back(entry.key);
    }
    // Five inputs each define Helv, so four copies are renamed. A renamed font is only useful if
    // the DA strings that select it are changed too, which the checks below cover.
    EXPECT_EQ(fontNames, (std::vector<std::string> { "Helv", "Helv_2", "Helv_3", "Helv_4", "Helv_5" }));
    // Only `other` sets this flag, so it must have travelled from an imported form into the
    // destination's.
    EXPECT_EQ(form->get("NeedAppearances")->toString(), "true");
    const auto fields = cosCast<CosArray>(cos.resolve(form->get("Fields")));
    const auto field = [&](std::size_t i) { return cosCast<CosDictionary>(cos.resolve(fields->at(i))); };
    // The destination's field keeps its text; imported ones carry the source form's defaults,
    // written again with the renamed font.
    EXPECT_EQ(textOf(cos, field(0)->get("DA")), "/Helv 12 Tf 0 g");
    // The new string has one operation per line because it was parsed and written back, while the
    // destination's string above keeps its original spacing.
    EXPECT_EQ(textOf(cos, field(1)->get("DA")), "/Helv_2 9 Tf\n1 0 0 rg\n");
    EXPECT_EQ(textOf(cos, field(2)->get("DA")), "/Helv_3 9 Tf\n1 0 0 rg\n");
    // Q was a default of the source form. It has to move onto the field, since the merged form
    // does not carry that default.
    EXPECT_EQ(field(1)->get("Q")->toString(), "2");
    // An imported field stays a root field and is not hung under a new parent, so its full name is
    // just its own T.
    EXPECT_FALSE(field(1)->containsKey("Parent"));
    // The destination form's own defaults stay.
    EXPECT_FALSE(form->containsKey("DA"));

    testing::ScratchFolder folder;
    EXPECT_TRUE(testing::qpdfCheckClean(folder.write("fields.pdf", PdfMerger::merge({ first, other, other }))));
}

// With no form to extend, the merge has to build one from the imported entries, including the
// calculation order.
TEST(DocumentMergeTest, AFormIsCreatedWhereTheDestinationHadNone)
{
    TestPdfBuilder plain;
    plain.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    plain.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    plain.object(3, "<< /Type /Page /Parent 2 0 R >>");
    plain.table("<< /Size 4 /Root 1 0 R >>");
    const auto merged = PdfDocument::open(PdfMerger::merge({ plain.bytes(), formFile("/T (A)", "", "/NeedAppearances true /CO [5 0 R]") }));
    const auto form = formOf(*merged);
    ASSERT_TRUE(form);
    std::vector<std::string> keys;
    for (const auto& entry : *form) {
        keys.push_back(entry.key);
    }
    EXPECT_EQ(keys, (std::vector<std::string> { "NeedAppearances", "DR", "CO", "Fields" }));
    EXPECT_EQ(rootFieldNames(*merged), std::vector<std::string> { "A" });
    // Both arrays hold one reference, so equal text proves that CO points at the imported field
    // under its new number and not at a second copy or the old 5 0 R.
    EXPECT_EQ(form->get("CO")->toString(), form->get("Fields")->toString());
}

// The dictionary inside the DA has a number where a key must be a name. It sits in the second
// input because imported DA strings are the ones parsed for font renaming; the error reaches the
// caller instead of the string being dropped.
TEST(DocumentMergeTest, AnUnreadableDefaultAppearanceFailsTheMerge)
{
    EXPECT_THROW((void)PdfMerger::merge({ formFile("/T (A)"), formFile("/T (B) /DA (/Helv 12 Tf << 1 2 >> 0 g)") }), CosParseException);
}

TEST(DocumentMergeTest, NamedDestinationsBecomeOneSortedTreeThatResolves)
{
    // The names sit in a leaf below Kids, so the merge has to walk the tree and not just read the
    // top node.
    const std::string tree = "/Names << /Dests << /Kids [10 0 R] >> >>";
    const Bytes first = formFile("/T (A)", tree, "", { "<< /Names [(intro) [3 0 R /Fit] (Zeta) [3 0 R /FitH 10]] >>" });
    // The older /Dests dictionary is spliced in as well; its one entry points at object 99, which
    // does not exist, so `gone` must not appear in the result.
    const Bytes other = formFile("/T (B)", tree + " /Dests << /gone [99 0 R /Fit] >>", "",
        { "<< /Names [(intro) [3 0 R /XYZ 1 2 3] (abc) [3 0 R /Fit] (missing) (nowhere)] >>" });
    const auto merged = PdfDocument::open(PdfMerger::merge({ first, other }));
    CosDocument& cos = merged->cos();
    const auto names = cosCast<CosDictionary>(cos.resolve(merged->catalog()->get("Names")));
    const auto dests = cosCast<CosDictionary>(cos.resolve(names->get("Dests")));
    const auto flat = cosCast<CosArray>(cos.resolve(dests->get("Names")));
    ASSERT_TRUE(flat);
    std::vector<std::string> keys;
    // The flat array alternates key and value, hence the step of two.
    for (std::size_t i = 0; i < flat->size(); i += 2) {
        keys.push_back(textOf(cos, flat->at(i)));
    }
    // Keys are sorted by byte value, so the capital Z (0x5A) comes before a (0x61). The second
    // intro is renamed, and `missing` is left out because its value is a string and not a
    // destination.
    EXPECT_EQ(keys, (std::vector<std::string> { "Zeta", "abc", "intro", "intro_2" }));
    // Index 7 is the value of the fourth pair, intro_2. The text is cut at the first name so that
    // the page's new object number does not matter.
    EXPECT_EQ(flat->at(7)->toString().substr(flat->at(7)->toString().find(" /")), " /XYZ 1.0 2.0 3.0]");
    const auto target = PdfDestination::parse(*merged, std::make_shared<CosString>(testing::bytesOf("intro_2")));
    ASSERT_TRUE(target);
    // Page index 1 is the page of the second input: the renamed key leads to its own file's page,
    // while plain intro still leads to page 0.
    EXPECT_EQ(target->pageIndex, 1);
    EXPECT_EQ(PdfDestination::parse(*merged, std::make_shared<CosString>(testing::bytesOf("intro")))->pageIndex, 0);
}

// The two inputs use opposite base states. The first has none, which means ON, and switches d2
// off; the second starts from OFF and switches s2 on.
TEST(DocumentMergeTest, OptionalContentKeepsEachGroupsStateUnderBaseStateOff)
{
    const Bytes first = formFile("/T (A)", "/OCProperties << /OCGs [10 0 R 11 0 R] /D << /OFF [11 0 R] /Order [10 0 R] >> >>", "",
        { "<< /Type /OCG /Name (d1) >>", "<< /Type /OCG /Name (d2) >>" });
    const Bytes other = formFile("/T (B)",
        "/OCProperties << /OCGs [10 0 R 11 0 R 12 0 R] /D << /BaseState /OFF /ON [11 0 R] /AS [<< /Event /View /Category [/Zoom] >>] >> >>",
        "", { "<< /Type /OCG /Name (s1) >>", "<< /Type /OCG /Name (s2) >>", "<< /Type /OCG /Name (s3) >>" });
    const auto merged = PdfDocument::open(PdfMerger::merge({ first, other }));
    CosDocument& cos = merged->cos();
    const auto properties = cosCast<CosDictionary>(cos.resolve(merged->catalog()->get("OCProperties")));
    const auto namesIn = [&](const CosObjectPtr& list) {
        std::vector<std::string> out;
        for (const auto& entry : *cosCast<CosArray>(cos.resolve(list))) {
            out.push_back(textOf(cos, cosCast<CosDictionary>(cos.resolve(entry))->get("Name")));
        }
        return out;
    };
    EXPECT_EQ(namesIn(properties->get("OCGs")), (std::vector<std::string> { "d1", "d2", "s1", "s2", "s3" }));
    const auto defaults = cosCast<CosDictionary>(properties->get("D"));
    EXPECT_EQ(defaults->get("BaseState")->toString(), "/OFF");
    // Under base state OFF a group is visible only if listed in ON, so d1, which was on merely by
    // default, must now be named. The visible groups are d1 and s2, as before the merge.
    EXPECT_EQ(namesIn(defaults->get("ON")), (std::vector<std::string> { "d1", "s2" }));
    EXPECT_EQ(namesIn(defaults->get("OFF")), (std::vector<std::string> { "d2", "s1", "s3" }));
    EXPECT_TRUE(defaults->containsKey("Order"));
    const auto usage = cosCast<CosArray>(defaults->get("AS"));
    ASSERT_TRUE(usage);
    // The source's usage entry named no groups. After the merge it lists the three groups of its
    // own file, so it does not reach d1 and d2.
    EXPECT_EQ(namesIn(cosCast<CosDictionary>(usage->at(0))->get("OCGs")), (std::vector<std::string> { "s1", "s2", "s3" }));
}

// Output intents describe a whole document, so they are taken over only while the destination has
// no pages of its own that they would also cover.
TEST(DocumentMergeTest, OutputIntentsArriveOnlyInADocumentWithoutPages)
{
    TestPdfBuilder empty;
    empty.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    empty.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    empty.table("<< /Size 3 /Root 1 0 R >>");
    const Bytes withIntents = formFile("/T (A)", "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 >>]");
    const auto intoEmpty = PdfDocument::open(PdfMerger::merge({ empty.bytes(), withIntents }));
    EXPECT_TRUE(intoEmpty->catalog()->containsKey("OutputIntents"));
    EXPECT_EQ(intoEmpty->pageCount(), 1);
    const auto intoPages = PdfDocument::open(PdfMerger::merge({ formFile("/T (B)"), withIntents }));
    EXPECT_FALSE(intoPages->catalog()->containsKey("OutputIntents"));
}

// The appended file has an outline item but no pages, and even that item is not brought in. The
// result must equal the first input byte for byte, not merely in content.
TEST(DocumentMergeTest, NothingAppendedGivesTheFirstInputsBytes)
{
    TestPdfBuilder empty;
    empty.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines << /First 3 0 R >> >>");
    empty.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    empty.object(3, "<< /Title (x) >>");
    empty.table("<< /Size 4 /Root 1 0 R >>");
    const Bytes first = formFile("/T (A)");
    EXPECT_EQ(PdfMerger::merge({ first }), first);
    EXPECT_EQ(PdfMerger::merge({ first, empty.bytes(), empty.bytes() }), first);
    EXPECT_EQ(argumentErrorText([] { (void)PdfMerger::merge(std::vector<Bytes> {}); }), "Invalid argument (pdfs): provide at least one PDF");
    // Every input is opened before anything is edited.
    EXPECT_THROW((void)PdfMerger::merge({ first, testing::bytesOf("not a pdf") }), CosParseException);
}

// Outline: A and B at the top; A closed over A1 and A2, A2 closed over two items.
Bytes outlineFile(const std::string& title, const std::string& extraNext = "")
{
    // `title` prefixes every title so that items of two merged files can be told apart.
    // `extraNext` goes into the last top item, where a /Next back to object 11 turns the chain
    // into a loop.
    TestPdfBuilder file;
    file.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>");
    file.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    file.object(3, "<< /Type /Page /Parent 2 0 R >>");
    file.object(10, "<< /Type /Outlines /First 11 0 R /Last 12 0 R /Count 2 >>");
    // A negative Count marks a closed item, and its size is what opening it would show: A1 and A2
    // make 2, as the items below A2 stay hidden.
    file.object(11, "<< /Title (" + title + "A) /Parent 10 0 R /Next 12 0 R /First 13 0 R /Last 14 0 R /Count -2 /Dest [3 0 R /Fit] >>");
    // B reaches its page through a GoTo action where A uses Dest, so both ways are read. The third
    // colour component is a string on purpose.
    file.object(12, "<< /Title (" + title + "B) /Parent 10 0 R /Prev 11 0 R /C [1 0 (x)] /F 2 /A << /S /GoTo /D [3 0 R /XYZ 0 0 0] >> " + extraNext + " >>");
    file.object(13, "<< /Title (" + title + "A1) /Parent 11 0 R /Next 14 0 R >>");
    file.object(14, "<< /Title (" + title + "A2) /Parent 11 0 R /Prev 13 0 R /First 15 0 R /Last 16 0 R /Count -2 >>");
    file.object(15, "<< /Title (" + title + "A2a) /Parent 14 0 R /Next 16 0 R >>");
    file.object(16, "<< /Title (" + title + "A2b) /Parent 14 0 R /Prev 15 0 R >>");
    file.table("<< /Size 17 /Root 1 0 R >>");
    return file.bytes();
}

// Lists one level only; nested items are checked by calling it again on `children`.
std::vector<std::string> titlesOf(const std::vector<PdfOutlineItem>& items)
{
    std::vector<std::string> titles;
    for (const auto& item : items) {
        titles.push_back(item.title.value_or("?"));
    }
    return titles;
}

TEST(DocumentMergeTest, OutlinesAreReadOnceThroughEveryChain)
{
    // B's Next leads back to A. Reading must end there, and A must not be listed a second time.
    const auto document = PdfDocument::open(outlineFile("", "/Next 11 0 R"));
    const PdfOutline outline = PdfOutline::of(*document);
    ASSERT_EQ(titlesOf(outline.items()), (std::vector<std::string> { "A", "B" }));
    const auto& a = outline.items()[0];
    EXPECT_EQ(titlesOf(a.children), (std::vector<std::string> { "A1", "A2" }));
    EXPECT_EQ(titlesOf(a.children[1].children), (std::vector<std::string> { "A2a", "A2b" }));
    EXPECT_EQ(a.count, -2);
    EXPECT_EQ(a.destination->fitType, "Fit");
    const auto& b = outline.items()[1];
    EXPECT_EQ(b.destination->fitType, "XYZ");
    EXPECT_EQ(b.flags, 2);
    // The string in the colour array reads as 0, and the other two components are kept.
    EXPECT_EQ(b.color, (std::array<double, 3> { 1, 0, 0 }));
    // Three ways to have no items: no Outlines entry, one that is not a dictionary, and a root
    // without First. Each must give an empty outline and not an error.
    for (const char* catalog : { "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Catalog /Pages 2 0 R /Outlines 5 >>",
             "<< /Type /Catalog /Pages 2 0 R /Outlines << /Type /Outlines >> >>" }) {
        TestPdfBuilder file;
        file.object(1, catalog).object(2, "<< /Type /Pages /Kids [] /Count 0 >>").table("<< /Size 3 /Root 1 0 R >>");
        EXPECT_TRUE(PdfOutline::of(*PdfDocument::open(file.bytes())).isEmpty()) << catalog;
    }
}

TEST(DocumentMergeTest, RecountingWritesVisibleDescendantsWithTheOpenSign)
{
    // A open this time (its own Count positive), A2 closed, B without children.
    const auto document = PdfDocument::open(outlineFile(""));
    PdfEditor editor(document);
    // The value 1 is wrong on purpose: only its positive sign should survive, as the mark of an
    // open item, and the number must be worked out anew.
    document->cos().resolveRef(CosReference(11, 0))->as<CosDictionary>()->set("Count", std::make_shared<CosInteger>(1));
    const CosReference root = PdfEditorInternals::ensureOutlineRoot(editor);
    EXPECT_EQ(root.objectNumber(), 10);
    PdfEditorInternals::recountOutline(editor, root);
    // Saving and reopening makes sure the new counts reach the file and not just the objects in
    // memory.
    const auto reopened = PdfDocument::open(editor.save());
    CosDocument& cos = reopened->cos();
    const auto count = [&](std::int64_t number) {
        const auto value = cosCast<CosDictionary>(cos.resolveRef(CosReference(number, 0)))->get("Count");
        return value ? value->toString() : "none";
    };
    // A2 is closed over two items, so -2. A is open and shows A1 and A2, so 2; the two items
    // inside A2 do not count while it is closed.
    EXPECT_EQ(count(14), "-2");
    EXPECT_EQ(count(11), "2");
    EXPECT_EQ(count(12), "none");
    EXPECT_EQ(count(13), "none");
    // The root counts all visible items: A and B, plus the two that the open A shows, make 4.
    // Items without children get no Count.
    EXPECT_EQ(count(10), "4");

    // Without an outline a root is made once; relinking nothing leaves it without links.
    TestPdfBuilder bare;
    bare.object(1, "<< /Type /Catalog /Pages 2 0 R >>").object(2, "<< /Type /Pages /Kids [] /Count 0 >>").table("<< /Size 3 /Root 1 0 R >>");
    PdfEditor bareEditor(PdfDocument::open(bare.bytes()));
    const CosReference made = PdfEditorInternals::ensureOutlineRoot(bareEditor);
    EXPECT_EQ(PdfEditorInternals::ensureOutlineRoot(bareEditor), made);
    PdfEditorInternals::relink(bareEditor, made, {});
    const auto saved = PdfDocument::open(bareEditor.save());
    EXPECT_EQ(saved->cos().resolve(saved->catalog()->get("Outlines"))->toString(), "<< /Type /Outlines /Count 0 >>");
}

TEST(DocumentMergeTest, ImportedOutlineItemsFollowTheDestinationsAndKeepTheirState)
{
    // The second input's outline is a loop, so the import must visit each item once as well.
    const auto merged = PdfDocument::open(PdfMerger::merge({ outlineFile("d"), outlineFile("s", "/Next 11 0 R") }));
    const PdfOutline outline = PdfOutline::of(*merged);
    ASSERT_EQ(titlesOf(outline.items()), (std::vector<std::string> { "dA", "dB", "sA", "sB" }));
    const auto& imported = outline.items()[2];
    EXPECT_EQ(imported.count, -2);
    EXPECT_EQ(titlesOf(imported.children[1].children), (std::vector<std::string> { "sA2a", "sA2b" }));
    EXPECT_EQ(imported.children[1].count, -2);
    // Both imported top items must follow their page to index 1, sA through Dest and sB through
    // its action.
    EXPECT_EQ(imported.destination->pageIndex, 1);
    EXPECT_EQ(outline.items()[3].destination->pageIndex, 1);
    const auto root = cosCast<CosDictionary>(merged->cos().resolve(merged->catalog()->get("Outlines")));
    // Only the four top items count, because dA and sA are closed.
    EXPECT_EQ(root->get("Count")->toString(), "4");
    testing::ScratchFolder folder;
    EXPECT_TRUE(testing::qpdfCheckClean(folder.write("outlines.pdf", PdfMerger::merge({ outlineFile("d"), outlineFile("s") }))));
}

TEST(DocumentMergeTest, RealFilesMergeIntoOneCheckedFile)
{
    std::vector<std::string> missing;
    const auto files = testing::realFilesWithManuals(missing);
    testing::ScratchFolder folder;
    // Each file is merged with its neighbour, so all but the first and last serve both as
    // destination and as import. Writing the bound as i + 1 avoids an unsigned wrap when the list
    // is empty.
    for (std::size_t i = 0; i + 1 < files.size(); ++i) {
        const auto& a = files[i];
        const auto& b = files[i + 1];
        SCOPED_TRACE(a.name + " + " + b.name);
        const Bytes merged = PdfMerger::merge({ a.bytes, b.bytes });
        const std::string written = folder.write("merged.pdf", merged);
        EXPECT_TRUE(testing::qpdfCheckClean(written));
        const auto first = PdfDocument::open(a.bytes);
        const auto second = PdfDocument::open(b.bytes);
        const auto result = PdfDocument::open(merged);
        EXPECT_EQ(result->pageCount(), first->pageCount() + second->pageCount());
        // pdfinfo counts the pages independently, in case our reader and writer share the same
        // mistake.
        EXPECT_EQ(testing::pdfinfoPages(written), result->pageCount());
        const PdfOutline firstOutline = PdfOutline::of(*first);
        const PdfOutline secondOutline = PdfOutline::of(*second);
        const PdfOutline resultOutline = PdfOutline::of(*result);
        // Works on a copy of the first outline's items and appends the second's, the order the
        // merge must produce.
        auto expected = firstOutline.items();
        expected.insert(expected.end(), secondOutline.items().begin(), secondOutline.items().end());
        const auto& got = resultOutline.items();
        ASSERT_EQ(titlesOf(got), titlesOf(expected));
        for (std::size_t k = 0; k < got.size(); ++k) {
            // Compares only whether an item is closed, not the number; an item without Count is
            // treated as 0 and so as not closed.
            EXPECT_EQ(got[k].count.value_or(0) < 0, expected[k].count.value_or(0) < 0) << k;
            EXPECT_EQ(got[k].children.size(), expected[k].children.size()) << k;
        }
    }
}

// The encrypted file is once the import and once the destination, since the merge must read its
// content in the first case and extend it in the second. No password is passed, so these files
// have to open without one.
TEST(DocumentMergeTest, EncryptedAndPlainFilesMergeEitherWayAndRenderAlike)
{
    if (!testing::haveTool("pdftoppm")) {
        GTEST_SKIP() << "pdftoppm is not installed";
    }
    testing::ScratchFolder folder;
    const Bytes plain = testing::readFixture("engine/crypto/plain.pdf");
    for (const char* name : { "engine/crypto/r4_aes128.pdf", "engine/crypto/r6_aes256_objstm.pdf" }) {
        SCOPED_TRACE(name);
        const Bytes encrypted = testing::readFixture(name);
        // Each input is rendered alone first; these results are the reference for both merge
        // orders.
        const auto plainRender = testing::renderPages(folder.write("p.pdf", plain));
        const auto encryptedRender = testing::renderPages(folder.write("e.pdf", encrypted));
        ASSERT_TRUE(plainRender && encryptedRender);
        const std::string intoPlain = folder.write("pe.pdf", PdfMerger::merge({ plain, encrypted }));
        EXPECT_TRUE(testing::qpdfCheckClean(intoPlain));
        // The rendering of the merged file must be that of the inputs joined in input order, which
        // shows that strings and streams came through decryption with the right content.
        EXPECT_EQ(testing::renderPages(intoPlain), *plainRender + *encryptedRender);
        const std::string intoEncrypted = folder.write("ep.pdf", PdfMerger::merge({ encrypted, plain }));
        EXPECT_TRUE(testing::qpdfCheckClean(intoEncrypted));
        EXPECT_EQ(testing::renderPages(intoEncrypted), *encryptedRender + *plainRender);
    }
}

} // namespace
} // namespace pdf
