// Guards: real and damaged files opening with other pages or objects than qpdf and pdfinfo see.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

#include "fixture_files.h"
#include "peer_tool.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"

namespace pdf {
namespace {

using testing::fixturePath;
using testing::readFixture;

std::shared_ptr<CosDocument> openFixture(const std::string& name)
{
    return CosDocument::open(readFixture("engine/open/" + name));
}

// Page objects in document order, walking /Kids without trusting /Count, cycles skipped.
std::vector<CosReference> pageReferences(CosDocument& document)
{
    // Walks the tree with an explicit stack instead of recursion. Pages have to be indirect
    // objects, since each one is reported by the reference the document knows it under.
    std::vector<CosReference> pages;
    std::set<const CosObject*> seen;
    std::vector<CosObjectPtr> pending { document.catalog()->get("Pages") };
    while (!pending.empty()) {
        // Copied before pop_back(), which destroys the element on the stack.
        const CosObjectPtr stated = pending.back();
        pending.pop_back();
        const auto node = cosCast<CosDictionary>(document.resolve(stated));
        // Anything that does not resolve to a dictionary is passed over. Comparing addresses is
        // enough to spot a repeat because the document returns the same instance on every lookup;
        // it also means a page listed twice is reported once.
        if (!node || !seen.insert(node.get()).second) {
            continue;
        }
        // An array under /Kids makes a node an inner one whatever its /Type says; /Type is only
        // asked when there is none.
        if (const auto kids = cosCast<CosArray>(document.resolve(node->get("Kids")))) {
            // Pushed back to front because the stack gives back the last item first: for [3 0 R 4
            // 0 R], 4 goes in before 3, so 3 and everything below it is visited before 4.
            for (auto it = kids->items().rbegin(); it != kids->items().rend(); ++it) {
                pending.push_back(*it);
            }
        } else if (node->typeName() == "Page") {
            pages.push_back(*document.referenceTo(*node));
        }
    }
    return pages;
}

// What qpdf reports about a file, kept as text so that it can be compared with referenceText()
// directly.
struct QpdfView {
    std::vector<std::string> pages; // "4 0 R" per page
    std::vector<std::pair<std::string, bool>> objects; // "N G R", is a stream
};

// Accepts a fixture name or an absolute path, told apart by the leading slash, so the name must
// not be empty. The result is empty when the tool gives no output.
std::optional<QpdfView> qpdfView(const std::string& file)
{
    const std::string path = file.front() == '/' ? file : fixturePath("engine/open/" + file);
    const auto output = testing::runPeerTool({ "qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", path });
    if (!output) {
        return std::nullopt;
    }
    const auto json = nlohmann::json::parse(*output);
    QpdfView view;
    for (const auto& page : json["pages"]) {
        view.pages.push_back(page["object"].get<std::string>());
    }
    // In version 2 of qpdf's JSON, the second element of "qpdf" maps keys such as "obj:4 0 R" to
    // objects. Cutting the four characters of "obj:" leaves "4 0 R", and the trailer's key is
    // skipped because it lacks that prefix. A stream object has a "stream" member, other objects
    // have "value".
    for (const auto& [key, value] : json["qpdf"][1].items()) {
        if (key.rfind("obj:", 0) == 0) {
            view.objects.emplace_back(key.substr(4), value.contains("stream"));
        }
    }
    return view;
}

std::string referenceText(const CosReference& reference)
{
    return std::to_string(reference.objectNumber()) + " " + std::to_string(reference.generation()) + " R";
}

std::vector<std::string> pageTexts(CosDocument& document)
{
    std::vector<std::string> pages;
    for (const auto& reference : pageReferences(document)) {
        pages.push_back(referenceText(reference));
    }
    return pages;
}

// A skip in SetUp() keeps the test body from running, so tests that need qpdf use this fixture.
// Those that can do without it are plain TESTs and still run.
class CosDocumentOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testing::runPeerTool({ "qpdf", "--version" })) {
            GTEST_SKIP() << "qpdf missing (Debian package qpdf; ./test installs it)";
        }
    }
};

// Holds an intact file against qpdf's view. The failures here do not stop the run, so one pass
// reports every object that differs.
void expectAgreesWithQpdf(
    const std::string& label, const std::shared_ptr<CosDocument>& document, const QpdfView& expected)
{
    // A startxref of 0 marks a document rebuilt by recovery. That could still find the right pages
    // and hide a fault in reading the cross-reference data, so it counts as a failure here.
    EXPECT_NE(document->startxref(), 0) << label << " was opened by recovery";
    EXPECT_EQ(pageTexts(*document), expected.pages) << label;
    for (const auto& [reference, isStream] : expected.objects) {
        std::int64_t number = 0;
        std::int64_t generation = 0;
        // Reads "12 0 R" as number 12 and generation 0; the letter is left unread.
        std::sscanf(reference.c_str(), "%ld %ld", &number, &generation);
        const CosObjectPtr object = document->getObject(number, generation);
        EXPECT_FALSE(object->is<CosNull>()) << label << " " << reference;
        EXPECT_EQ(object->is<CosStream>(), isStream) << label << " " << reference;
        if (const auto stream = cosCast<CosStream>(object)) {
            try {
                (void)document->decodeStreamData(stream);
            } catch (const UnsupportedFilterException&) {
                // Images in their own codecs (DCT, JPX) are not ours to decode.
            } catch (const CosParseException& e) {
                // Records the failure and goes on to the next object; letting the exception out
                // would end the test at the first bad stream.
                ADD_FAILURE() << label << " " << reference << ": " << e.what();
            }
        }
    }
}

TEST_F(CosDocumentOpen, AgreesWithQpdfOnPagesObjectsAndStreams)
{
    for (const char* file : { "hand_classic.pdf", "hand_update.pdf", "hand_hybrid.pdf", "gs_three.pdf",
             "qpdf_plain.pdf", "qpdf_objstm.pdf", "qpdf_linear.pdf", "libreoffice_text.pdf" }) {
        const auto expected = qpdfView(file);
        ASSERT_TRUE(expected) << "qpdf missing";
        expectAgreesWithQpdf(file, openFixture(file), *expected);
    }
}

TEST_F(CosDocumentOpen, PdfTexManualsFromDebianAgreeWithQpdf)
{
    std::size_t checked = 0;
    // These files belong to optional packages, so a missing one is passed over, and the test is
    // skipped only when neither could be read.
    for (const char* path :
        { "/usr/share/doc/libtasn1-doc/libtasn1.pdf", "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf" }) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            continue;
        }
        // Stream buffer iterators hand over every byte as it is, white space included, which
        // binary data needs.
        const Bytes bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
        const auto expected = qpdfView(path);
        ASSERT_TRUE(expected) << path;
        expectAgreesWithQpdf(path, CosDocument::open(bytes), *expected);
        ++checked;
    }
    if (checked == 0) {
        GTEST_SKIP() << "no pdfTeX manual installed (Debian packages libtasn1-doc, shared-mime-info)";
    }
}

TEST_F(CosDocumentOpen, DamagedCopiesStillOpenWithTheirPages)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "damaged_plain_tail_cut.pdf", "qpdf_plain.pdf" },
        { "damaged_plain_xref_zeroed.pdf", "qpdf_plain.pdf" },
        { "damaged_plain_offsets_shifted.pdf", "qpdf_plain.pdf" },
        { "damaged_plain_startxref_removed.pdf", "qpdf_plain.pdf" },
        { "damaged_plain_repeated_headers.pdf", "qpdf_plain.pdf" },
        { "damaged_objstm_tail_cut.pdf", "qpdf_objstm.pdf" },
        { "damaged_objstm_offsets_shifted.pdf", "qpdf_objstm.pdf" },
        { "damaged_objstm_startxref_removed.pdf", "qpdf_objstm.pdf" },
        { "damaged_objstm_repeated_headers.pdf", "qpdf_objstm.pdf" },
    };
    // qpdf reads the intact original, not the damaged copy. Recovery therefore has to give the
    // same pages in the same order under the same object numbers, not just the same count.
    for (const auto& [damaged, intact] : cases) {
        const auto expected = qpdfView(intact);
        ASSERT_TRUE(expected) << "qpdf missing";
        const auto document = openFixture(damaged);
        // The opposite of the check on intact files: a nonzero startxref would mean the damage did
        // not force recovery, and the case would test nothing.
        EXPECT_EQ(document->startxref(), 0) << damaged << " did not need recovery";
        EXPECT_EQ(pageTexts(*document), expected->pages) << damaged;
        // Every page's content still decodes.
        for (const auto& page : pageReferences(*document)) {
            const auto dictionary = cosCast<CosDictionary>(document->getObject(page.objectNumber(), page.generation()));
            // /Contents has to resolve to a single stream in these files; an array of streams
            // would fail the assertion below.
            const auto content = cosCast<CosStream>(document->resolve(dictionary->get("Contents")));
            ASSERT_TRUE(content) << damaged;
            EXPECT_FALSE(document->decodeStreamData(content).empty()) << damaged;
        }
    }
}

TEST(CosDocumentHandBuilt, UpdatesHybridsJunkAndIndirectLength)
{
    // Seven junk bytes before the header; the indirect /Length is defined after its stream.
    const auto classic = openFixture("hand_classic.pdf");
    EXPECT_EQ(classic->headerOffset(), 7);
    EXPECT_EQ(classic->version(), "1.7");
    const auto payload = cosCast<CosStream>(classic->getObject(7, 0));
    ASSERT_TRUE(payload);
    EXPECT_EQ(stringView(payload->data().view()), "indirect length payload");
    EXPECT_EQ(payload->reference(), CosReference(7, 0));

    // The update replaced page 1's content and freed object 7.
    const auto updated = openFixture("hand_update.pdf");
    const auto content = cosCast<CosStream>(updated->getObject(4, 0));
    ASSERT_TRUE(content);
    EXPECT_THAT(std::string(stringView(updated->decodeStreamData(content).view())), ::testing::HasSubstr("(Updated)"));
    // A freed object reads as null, just like a number without an entry; the entry's type on the
    // next line tells the two apart.
    EXPECT_TRUE(updated->getObject(7, 0)->is<CosNull>());
    EXPECT_EQ(updated->xrefEntry(7)->type, CosXrefEntryType::free);

    // Hybrid: the /XRefStm stream's compressed entry for 7 beats the in-use entry of /Prev.
    const auto hybrid = openFixture("hand_hybrid.pdf");
    EXPECT_EQ(hybrid->xrefEntry(7)->type, CosXrefEntryType::compressed);
    const auto seven = cosCast<CosString>(hybrid->getObject(7, 0));
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->byteText(), "new value of seven");
}

TEST(CosDocumentPdfinfo, CountsTheSamePages)
{
    for (const char* file :
        { "gs_three.pdf", "qpdf_objstm.pdf", "hand_classic.pdf", "damaged_plain_offsets_shifted.pdf" }) {
        // Unlike the qpdf comparison of damaged files, pdfinfo is given the damaged file itself,
        // so its own repair is compared with the recovery here.
        const auto output = testing::runPeerTool({ "pdfinfo", fixturePath(std::string("engine/open/") + file) });
        if (!output) {
            GTEST_SKIP() << "pdfinfo missing (Debian package poppler-utils; ./test installs it)";
        }
        const auto at = output->find("Pages:");
        ASSERT_NE(at, std::string::npos) << file;
        const auto document = openFixture(file);
        // "Pages:" is six characters long; stoi() then skips the padding and stops at the line
        // end. Turning both counts into text avoids comparing a signed with an unsigned number.
        EXPECT_EQ(std::to_string(pageReferences(*document).size()), std::to_string(std::stoi(output->substr(at + 6))))
            << file;
    }
}

} // namespace
} // namespace pdf
