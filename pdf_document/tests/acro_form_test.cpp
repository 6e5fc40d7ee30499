// Guards the interactive form read model: qualified names, field and widget kids, orphan widgets,
// forms built to explode (fields listed many times, names beyond the caps), inheritance, types from
// flags, values, options and selection, text field limits, and the signed signature fields that make
// the operations refuse a document.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "document_test_support.h"
#include "fixture_files.h"
#include "hostile_files.h"
#include "peak_heap.h"
#include "pdf_document/pdf_acro_form.h"
#include "pdf_document/pdf_annotation.h"
#include "pdf_document/pdf_signature.h"

namespace pdf {
namespace {

using testing::TestPdfBuilder;

// Object 1 is the catalogue (with /AcroForm 5 0 R unless `catalog` replaces it), 2 the Pages node
// over pages 3 and 4; the caller gives the pages, the form (5) and everything else.
struct FormFixture {
    std::shared_ptr<PdfDocument> document;
    std::shared_ptr<PdfAcroForm> form;

    [[nodiscard]] const PdfAcroForm::Fields& fields() const { return form->fields(); }
    [[nodiscard]] std::vector<std::string> names() const
    {
        std::vector<std::string> names;
        for (const auto& field : fields()) {
            names.push_back(field->fullName());
        }
        return names;
    }
    [[nodiscard]] std::int64_t number(const CosObject& object) const { return testing::objectNumberOf(*document, object); }
};

FormFixture formOf(std::map<int, std::string> objects, const std::string& catalog = "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>")
{
    objects.emplace(1, catalog);
    objects.emplace(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    objects.emplace(3, "<< /Type /Page /Parent 2 0 R >>");
    objects.emplace(4, "<< /Type /Page /Parent 2 0 R >>");
    TestPdfBuilder file;
    int highest = 0;
    for (const auto& [number, body] : objects) {
        file.object(number, body);
        highest = std::max(highest, number);
    }
    file.table("<< /Size " + std::to_string(highest + 1) + " /Root 1 0 R >>");
    FormFixture fixture { PdfDocument::open(file.bytes()), nullptr };
    fixture.form = PdfAcroForm::of(*fixture.document);
    return fixture;
}

// A form whose /Fields lists object 10 alone, which holds the given entries.
FormFixture oneField(const std::string& entries, std::map<int, std::string> more = {})
{
    more.emplace(5, "<< /Fields [10 0 R] >>");
    more.emplace(10, "<< /T (f) " + entries + " >>");
    return formOf(std::move(more));
}

TEST(AcroFormTest, FormPresenceAndFormEntries)
{
    EXPECT_FALSE(formOf({}, "<< /Type /Catalog /Pages 2 0 R >>").form);
    EXPECT_FALSE(formOf({ { 5, "[1 2]" } }).form);

    const auto withEntries = formOf({ { 5, "<< /DA (/Helv 0 Tf 0 g) /DR << /Font << >> >> /XFA [] >>" } });
    const auto& form = withEntries.form;
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->fields().empty());
    EXPECT_EQ(form->defaultAppearance(), "/Helv 0 Tf 0 g");
    EXPECT_TRUE(form->defaultResources());
    EXPECT_FALSE(form->hasXfa());
    EXPECT_TRUE(formOf({ { 5, "<< /XFA [(template) 6 0 R] >>" } }).form->hasXfa());
    EXPECT_TRUE(formOf({ { 5, "<< /XFA 6 0 R >>" }, { 6, "<< /Length 0 >>\nstream\n\nendstream" } }).form->hasXfa());
    // Every call reads afresh.
    const auto fixture = formOf({ { 5, "<< >>" } });
    EXPECT_NE(PdfAcroForm::of(*fixture.document), PdfAcroForm::of(*fixture.document));
}

TEST(AcroFormTest, QualifiedNamesAndWidgets)
{
    const auto fixture = formOf({
        { 3, "<< /Type /Page /Parent 2 0 R /Annots [12 0 R 14 0 R 15 0 R] >>" },
        { 5, "<< /Fields [10 0 R 13 0 R 16 0 R 10 0 R] >>" },
        // a with kids a.b and a.c; a.c has an empty /T, so it is "a." and ends in a widget pair.
        { 10, "<< /T (a) /Kids [11 0 R 17 0 R 10 0 R] >>" },
        { 11, "<< /T (b) /Parent 10 0 R /FT /Tx /Kids [12 0 R] >>" },
        { 12, "<< /Parent 11 0 R /Subtype /Widget >>" },
        { 17, "<< /T () /Parent 10 0 R >>" },
        // A field whose kids have no /T is one field whose widgets are the kids.
        { 13, "<< /T (radio) /Kids [14 0 R 15 0 R 99 0 R] >>" },
        { 14, "<< /Parent 13 0 R /Subtype /Widget >>" },
        { 15, "<< /Parent 13 0 R /Subtype /Widget >>" },
        // A top-level field without /T has the empty name, and it is its own widget.
        { 16, "<< /FT /Tx >>" },
    });
    // The same subtree listed twice under /Fields is one field each (a second listing would draw
    // every widget twice); the loop back to a is cut.
    EXPECT_EQ(fixture.names(), (std::vector<std::string> { "a.b", "a.", "radio", "" }));
    const auto& fields = fixture.fields();
    EXPECT_EQ(&fields, &fixture.form->fields());
    ASSERT_EQ(fields[0]->widgets().size(), 1U);
    EXPECT_EQ(fixture.number(*fields[0]->widgets()[0]), 12);
    EXPECT_EQ(fields[0]->widgetPageIndex(0), 0);
    EXPECT_EQ(fields[0]->widgetPageIndex(1), -1);
    EXPECT_EQ(fields[0]->widgetPageIndex(-1), -1);
    ASSERT_EQ(fields[2]->widgets().size(), 2U);
    EXPECT_EQ(fixture.number(*fields[2]->widgets()[1]), 15);
    EXPECT_EQ(fields[3]->widgets().front(), fields[3]->dictionary());
    EXPECT_EQ(fields[3]->widgetPageIndex(0), -1);
}

TEST(AcroFormTest, WidgetPageFromEntryOrAnnotationLists)
{
    const auto fixture = formOf({
        { 3, "<< /Type /Page /Parent 2 0 R /Annots [11 0 R] >>" },
        { 4, "<< /Type /Page /Parent 2 0 R /Annots [12 0 R 11 0 R] >>" },
        { 5, "<< /Fields [10 0 R] >>" },
        { 10, "<< /T (f) /Kids [11 0 R 12 0 R 13 0 R] >>" },
        { 11, "<< /Parent 10 0 R /Subtype /Widget >>" },
        // /P wins over the annotation lists; a /P that is no page falls back to them.
        { 12, "<< /Parent 10 0 R /Subtype /Widget /P 3 0 R >>" },
        { 13, "<< /Parent 10 0 R /Subtype /Widget /P 5 0 R >>" },
    });
    const auto& field = *fixture.fields().at(0);
    EXPECT_EQ(field.widgetPageIndex(0), 0);
    EXPECT_EQ(field.widgetPageIndex(1), 0);
    EXPECT_EQ(field.widgetPageIndex(2), -1);
}

TEST(AcroFormTest, OrphanWidgetsAreMatchedByQualifiedName)
{
    const auto fixture = formOf({
        { 3, "<< /Type /Page /Parent 2 0 R /Annots [20 0 R 21 0 R 22 0 R 23 0 R 24 0 R 22 0 R 25 0 R 12 0 R] >>" },
        { 5, "<< /Fields [10 0 R 12 0 R] >>" },
        // x.y exists but its only widget is on no page: the orphans replace it.
        { 10, "<< /T (x) /Kids [11 0 R] >>" },
        { 11, "<< /T (y) /Parent 10 0 R /FT /Tx /V (tree) >>" },
        // z has a widget on a page: its orphan is dropped.
        { 12, "<< /T (z) /Subtype /Widget /FT /Tx >>" },
        { 20, "<< /Subtype /Widget /Parent 30 0 R /V () >>" },
        { 21, "<< /Subtype /Widget /Parent 30 0 R /V (orphan) >>" },
        { 22, "<< /Subtype /Widget /T (lone) /Parent 31 0 R >>" },
        { 23, "<< /Subtype /Widget /T (z) >>" },
        // No name: ignored. Not a widget: ignored.
        { 24, "<< /Subtype /Widget >>" },
        { 25, "<< /Subtype /Text /T (text) >>" },
        { 30, "<< /T (y) /Parent 32 0 R >>" },
        { 31, "<< /T () /Parent 31 0 R >>" },
        { 32, "<< /T (x) /Parent 30 0 R >>" },
    });
    const auto& fields = fixture.fields();
    EXPECT_EQ(fixture.names(), (std::vector<std::string> { "x.y", "z", "lone" }));
    ASSERT_EQ(fields[0]->widgets().size(), 2U);
    EXPECT_EQ(fixture.number(*fields[0]->widgets()[0]), 20);
    // The value of an overridden field comes from the first orphan with a non-empty value.
    EXPECT_EQ(fields[0]->value(), "orphan");
    EXPECT_EQ(fields[0]->values(), (std::vector<std::string> { "orphan" }));
    EXPECT_EQ(fixture.number(*fields[1]->dictionary()), 12);
    // A widget listed twice is appended twice.
    ASSERT_EQ(fields[2]->widgets().size(), 2U);
    EXPECT_EQ(fixture.number(*fields[2]->dictionary()), 22);
}

TEST(AcroFormTest, InheritanceAndTypes)
{
    struct Case {
        std::string entries;
        PdfFieldType type;
    };
    const std::vector<Case> cases {
        { "/FT /Tx", PdfFieldType::text },
        { "/FT /Ch /Ff 131072", PdfFieldType::comboBox },
        { "/FT /Ch", PdfFieldType::listBox },
        { "/FT /Btn /Ff 98304", PdfFieldType::pushButton },
        { "/FT /Btn /Ff 32768", PdfFieldType::radioGroup },
        { "/FT /Btn /Ff 1.0", PdfFieldType::checkBox },
        { "/FT /Sig", PdfFieldType::signature },
        { "/FT (Tx)", PdfFieldType::unknown },
        { "", PdfFieldType::unknown },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(oneField(c.entries).fields().at(0)->type(), c.type) << c.entries;
    }
    // A null entry does not hide the parent's value; the /Parent loop ends the chain.
    const auto fixture = formOf({
        { 5, "<< /Fields [10 0 R] /DA (/Form 9 Tf) >>" },
        { 10, "<< /T (p) /FT /Tx /Ff 4096 /DA (/Parent 10 Tf) /Kids [11 0 R] /Parent 11 0 R >>" },
        { 11, "<< /T (c) /Parent 10 0 R /FT null /Ff 12 0 R >>" },
        { 12, "null" },
    });
    const auto& field = *fixture.fields().at(0);
    EXPECT_EQ(field.fieldTypeName(), "Tx");
    EXPECT_EQ(field.flags(), 4096);
    EXPECT_EQ(field.defaultAppearance(), "/Parent 10 Tf");
    EXPECT_FALSE(field.inherited("Missing"));
    EXPECT_EQ(oneField("").fields().at(0)->defaultAppearance(), std::nullopt);
    EXPECT_EQ(formOf({ { 5, "<< /Fields [10 0 R] /DA (/Form 9 Tf) >>" }, { 10, "<< /T (f) >>" } }).fields().at(0)->defaultAppearance(), "/Form 9 Tf");
}

TEST(AcroFormTest, ValuesOptionsAndSelection)
{
    const auto value = [](const std::string& v) { return oneField("/V " + v).fields().at(0)->value(); };
    EXPECT_EQ(value("(text)"), "text");
    EXPECT_EQ(value("/On"), "On");
    EXPECT_EQ(value("[(first) (second)]"), "first");
    EXPECT_EQ(value("[/first]"), std::nullopt);
    EXPECT_EQ(value("5"), std::nullopt);
    EXPECT_EQ(oneField("/V [(a) 5 (b)]").fields().at(0)->values(), (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(oneField("/V /On").fields().at(0)->values(), (std::vector<std::string> { "On" }));
    EXPECT_TRUE(oneField("").fields().at(0)->values().empty());

    const auto options = oneField("/Opt [(a) [(x) (Ex)] [(y)] 5]").fields().at(0)->options();
    EXPECT_EQ(options, (std::vector<PdfChoiceOption> { { "a", "a" }, { "x", "Ex" } }));

    const auto selected = [](const std::string& entries) { return oneField("/Opt [(A) (B) (A)] " + entries).fields().at(0)->selectedIndices(); };
    using Indices = std::vector<std::int64_t>;
    EXPECT_EQ(selected("/V [(A) (A)]"), (Indices { 0, 2 }));
    EXPECT_EQ(selected("/V [(A) (A)] /I [2 0]"), (Indices { 0, 2 }));
    EXPECT_EQ(selected("/V [(A) (A)] /I [1]"), (Indices { 0, 2 }));
    EXPECT_EQ(selected("/V (B) /I [1 1 7 -1]"), (Indices { 1 }));
    EXPECT_EQ(selected("/V (C)"), (Indices {}));

    EXPECT_EQ(oneField("/TI 3").fields().at(0)->topIndex(), 3);
    EXPECT_EQ(oneField("/TI -3").fields().at(0)->topIndex(), 0);
}

TEST(AcroFormTest, OnStatesOfButtonWidgets)
{
    const auto fixture = formOf({
        { 5, "<< /Fields [10 0 R] >>" },
        { 10, "<< /T (r) /FT /Btn /Ff 32768 /Kids [11 0 R 12 0 R 13 0 R] >>" },
        { 11, "<< /Parent 10 0 R /AP << /N << /Off 20 0 R /One 20 0 R >> >> >>" },
        { 12, "<< /Parent 10 0 R /AP << /N << /Two 20 0 R /One 20 0 R >> /D << /Three 20 0 R >> >> >>" },
        { 13, "<< /Parent 10 0 R /AP << /N 20 0 R >> >>" },
        { 20, "<< /Length 0 >>\nstream\n\nendstream" },
    });
    EXPECT_EQ(fixture.fields().at(0)->onStates(), (std::vector<std::string> { "One", "Two" }));
}

TEST(AcroFormTest, TextFieldLimits)
{
    struct Case {
        std::string entries;
        std::optional<std::int64_t> maxLength;
        bool comb;
        bool password;
    };
    const std::vector<Case> cases {
        { "/FT /Tx /MaxLen 7.9", 7, false, false },
        { "/FT /Tx /MaxLen 0", std::nullopt, false, false },
        { "/FT /Tx /MaxLen -3", std::nullopt, false, false },
        { "/FT /Tx /MaxLen (5)", std::nullopt, false, false },
        { "/FT /Tx /MaxLen 99999999999999999999999.5", std::nullopt, false, false },
        { "/FT /Ch /MaxLen 5", std::nullopt, false, false },
        { "/FT /Tx /MaxLen 5 /Ff 16777216", 5, true, false },
        { "/FT /Tx /Ff 16777216", std::nullopt, false, false },
        { "/FT /Tx /MaxLen 5 /Ff 16781312", 5, false, false },
        { "/FT /Tx /MaxLen 5 /Ff 16785408", 5, false, true },
        { "/FT /Tx /MaxLen 5 /Ff 17825792", 5, false, false },
        { "/FT /Btn /Ff 8192", std::nullopt, false, true },
    };
    for (const auto& c : cases) {
        const auto fixture = oneField(c.entries);
        const auto& field = *fixture.fields().at(0);
        EXPECT_EQ(field.maxLength(), c.maxLength) << c.entries;
        EXPECT_EQ(field.isComb(), c.comb) << c.entries;
        EXPECT_EQ(field.isPassword(), c.password) << c.entries;
    }
    const auto alignment = [](const std::string& entries) { return oneField(entries).fields().at(0)->textVerticalAlignment(); };
    EXPECT_EQ(alignment("/FT /Tx /OstrelPdfTextVerticalAlignment (center)"), PdfFormTextVerticalAlignment::center);
    EXPECT_EQ(alignment("/FT /Tx /OstrelPdfTextVerticalAlignment (bottom)"), PdfFormTextVerticalAlignment::bottom);
    EXPECT_EQ(alignment("/FT /Tx /OstrelPdfTextVerticalAlignment (Center)"), std::nullopt);
    EXPECT_EQ(alignment("/FT /Btn /OstrelPdfTextVerticalAlignment (top)"), std::nullopt);
}

TEST(AcroFormTest, DeepFieldTreesAndParentChainsNeedNoStack)
{
    // Each level is a field with /T and one kid; the walks keep their state on the heap.
    constexpr int kLevels = 5000;
    std::map<int, std::string> objects { { 5, "<< /Fields [10 0 R] >>" } };
    for (int level = 0; level < kLevels; ++level) {
        const std::string kid = level + 1 < kLevels ? "/Kids [" + std::to_string(level + 11) + " 0 R]" : "/FT /Tx /V (deep)";
        objects.emplace(level + 10, "<< /T (n) /Parent " + std::to_string(level + 9) + " 0 R " + kid + " >>");
    }
    const auto fixture = formOf(std::move(objects));
    ASSERT_EQ(fixture.fields().size(), 1U);
    EXPECT_EQ(fixture.fields()[0]->fullName().size(), static_cast<std::size_t>(2 * kLevels - 1));
    EXPECT_EQ(fixture.fields()[0]->value(), "deep");
    EXPECT_EQ(fixture.fields()[0]->type(), PdfFieldType::text);
}

// One field listed 300 times, with 300 named kids: once per listing it would be 90,000 fields,
// every widget on screen 300 times over.
TEST(AcroFormTest, AFieldListedManyTimesIsOneFieldAndTheWalkIsCounted)
{
    const std::string text = testing::hostile::repeatedField(300, 300);
    const auto document = PdfDocument::open(Bytes(text.begin(), text.end()));
    const auto form = PdfAcroForm::of(*document);
    ASSERT_TRUE(form);
    const std::uint64_t before = document->cos().workDone();
    const testing::PeakHeap heap;
    const auto& fields = form->fields();
    ASSERT_EQ(fields.size(), 300U);
    EXPECT_EQ(fields.front()->fullName(), "f.k20");
    EXPECT_EQ(fields.front()->widgets().size(), 1U);
    // The walk is charged by what it visits: some thousand steps, not ninety thousand.
    const std::uint64_t walked = document->cos().workDone() - before;
    EXPECT_GT(walked, 300 * CosDocument::kParseWork);
    EXPECT_LT(walked, 4000 * CosDocument::kParseWork);
    if (heap.available()) {
        EXPECT_LT(heap.bytes(), std::size_t { 4 } << 20);
    }
}

// /T one shared string down a deep chain: names are built once per node, and a name beyond the caps
// makes its field damaged (left out, listed as such), in the tree and among orphan widgets alike.
TEST(AcroFormTest, NamesBeyondTheCapsAreDamagedFieldsAndBuiltOnce)
{
    struct Case {
        const char* name;
        std::string file;
        std::size_t fields;
        std::size_t damaged;
    };
    const std::vector<Case> cases = {
        // A 64 KB part: the first field of the chain is damaged, and everything below it.
        { "long part", testing::hostile::sharedNameChain(200, 65536), 0, 1 },
        // 2 KB parts: the eighth level passes 16 KB.
        { "long chain", testing::hostile::sharedNameChain(200, 2048), 0, 1 },
        // 300 orphans below a chain of 400 one-letter parts: each finds the chain's name once built.
        { "orphans", testing::hostile::sharedNameChain(400, 1, true, 300), 1, 0 },
        { "orphans beyond the cap", testing::hostile::sharedNameChain(400, 100, true, 300), 0, 300 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = PdfDocument::open(Bytes(c.file.begin(), c.file.end()));
        const auto form = PdfAcroForm::of(*document);
        const std::uint64_t before = document->cos().workDone();
        const testing::PeakHeap heap;
        EXPECT_EQ(form->fields().size(), c.fields);
        EXPECT_EQ(form->damagedFields().size(), c.damaged);
        for (const auto& field : form->fields()) {
            EXPECT_LE(field->fullName().size(), PdfAcroForm::kMaxFullNameBytes);
        }
        // The page's widget annotations name their fields under the same caps.
        std::size_t unnamed = 0;
        for (const auto& annotation : *document->page(0)->annotations()) {
            const auto* widget = dynamic_cast<const PdfWidgetAnnotation*>(annotation.get());
            ASSERT_NE(widget, nullptr);
            unnamed += widget->fieldName() ? 0 : 1;
            EXPECT_LE(widget->fieldName().value_or("").size(), PdfAcroForm::kMaxFullNameBytes);
        }
        EXPECT_EQ(unnamed, c.fields == 0 ? document->page(0)->annotations()->size() : 0U);
        EXPECT_LT(document->cos().workDone() - before, std::uint64_t { 16 } << 20);
        if (heap.available()) {
            EXPECT_LT(heap.bytes(), std::size_t { 8 } << 20);
        }
    }
}

TEST(AcroFormTest, FieldsThatReportLabWroteAgreeWithQpdf)
{
    const auto document = PdfDocument::open(testing::readFixture("engine/forms/reportlab_form.pdf"));
    const auto form = PdfAcroForm::of(*document);
    ASSERT_TRUE(form);
    std::vector<std::string> names;
    for (const auto& field : form->fields()) {
        names.push_back(field->fullName());
        EXPECT_EQ(field->widgetPageIndex(0), 0) << field->fullName();
    }
    ASSERT_EQ(names, (std::vector<std::string> { "name", "agree", "size", "colour", "fruit" }));
    const auto& fields = form->fields();
    EXPECT_EQ(fields[0]->type(), PdfFieldType::text);
    EXPECT_EQ(fields[0]->value(), "Ada");
    EXPECT_EQ(fields[0]->maxLength(), 12);
    EXPECT_EQ(fields[1]->type(), PdfFieldType::checkBox);
    EXPECT_EQ(fields[1]->onStates(), (std::vector<std::string> { "Yes" }));
    EXPECT_EQ(fields[2]->type(), PdfFieldType::radioGroup);
    EXPECT_EQ(fields[2]->widgets().size(), 3U);
    EXPECT_EQ(fields[2]->onStates(), (std::vector<std::string> { "small", "medium", "large" }));
    EXPECT_EQ(fields[2]->value(), "medium");
    EXPECT_EQ(fields[3]->type(), PdfFieldType::comboBox);
    EXPECT_EQ(fields[3]->selectedIndices(), (std::vector<std::int64_t> { 1 }));
    EXPECT_EQ(fields[4]->type(), PdfFieldType::listBox);
    EXPECT_EQ(fields[4]->options(), (std::vector<PdfChoiceOption> { { "apple", "Apple" }, { "pear", "Pear" } }));
    EXPECT_EQ(fields[4]->selectedIndices(), (std::vector<std::int64_t> { 1 }));
    if (!testing::haveTool("qpdf")) {
        GTEST_SKIP() << "qpdf is not installed";
    }
    const auto json = testing::runPeerTool({ "qpdf", "--json", "--json-key=acroform", testing::fixturePath("engine/forms/reportlab_form.pdf") });
    ASSERT_TRUE(json);
    for (const auto& name : names) {
        EXPECT_NE(json->find("\"fullname\": \"" + name + "\""), std::string::npos) << name;
    }
}

TEST(SignatureTest, OnlySignatureFieldsWithTheirOwnDictionaryValueCount)
{
    EXPECT_TRUE(PdfSignature::of(*formOf({}, "<< /Type /Catalog /Pages 2 0 R >>").document).empty());
    const auto fixture = formOf({
        { 5, "<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R] /SigFlags 3 >>" },
        { 10, "<< /T (signed) /FT /Sig /V 20 0 R >>" },
        { 11, "<< /T (empty) /FT /Sig >>" },
        // The value must be the field's own: an inherited one does not count.
        { 12, "<< /T (parent) /FT /Sig /V 20 0 R /Kids [15 0 R] >>" },
        { 15, "<< /T (kid) /Parent 12 0 R >>" },
        { 13, "<< /T (text) /FT /Tx /V << /Type /Sig >> >>" },
        { 14, "<< /T (string) /FT /Sig /V (not a signature) >>" },
        { 20, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 30] /Contents <00> >>" },
    });
    EXPECT_EQ(PdfSignature::of(*fixture.document).size(), 1U);
}

} // namespace
} // namespace pdf
