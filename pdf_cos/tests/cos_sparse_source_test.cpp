// A document over a sparse source reads every object as one over the whole file does, and keeps
// filled only what its reads still need.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "fixture_files.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_sparse_source.h"
#include "test_pdf_builder.h"

namespace pdf {
namespace {

using testing::readFixture;
using testing::TestPdfBuilder;

// The file in memory; given-back pages read as zeros, as they do in the application's mapping, so
// that a view kept into one shows as wrong bytes.
class MemoryBacking final : public CosSparseSource::Backing {
public:
    // Pages filled and given back over the backing's life, for tests that count them.
    struct Counts {
        std::size_t filledPages = 0;
        std::size_t discardedPages = 0;
        std::size_t discards = 0;
    };

    MemoryBacking(Bytes file, std::size_t pageSize)
        : file_(std::move(file)), pageSize_(pageSize), buffer_((file_.size() + pageSize - 1) / pageSize * pageSize, 0)
    {
    }
    [[nodiscard]] std::size_t size() const override { return file_.size(); }
    [[nodiscard]] std::size_t pageSize() const override { return pageSize_; }
    [[nodiscard]] std::uint8_t* buffer() override { return buffer_.data(); }
    void fill(std::size_t offset, std::size_t length) override
    {
        ASSERT_LE(offset + length, file_.size());
        std::memcpy(buffer_.data() + offset, file_.data() + offset, length);
        counts_->filledPages += (length + pageSize_ - 1) / pageSize_;
    }
    void discard(std::size_t offset, std::size_t length) override
    {
        ASSERT_EQ(offset % pageSize_, 0U);
        std::memset(buffer_.data() + offset, 0, length);
        counts_->discardedPages += length / pageSize_;
        ++counts_->discards;
    }
    [[nodiscard]] std::shared_ptr<const Counts> counts() const { return counts_; }

private:
    std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
    Bytes file_;
    std::size_t pageSize_;
    Bytes buffer_;
};

std::shared_ptr<CosSparseSource> sparseOf(const Bytes& file, std::size_t pageSize, std::size_t releaseBatch = 0)
{
    return CosSparseSource::create(std::make_unique<MemoryBacking>(file, pageSize), releaseBatch);
}

std::string describe(CosDocument& document, const CosObjectPtr& object)
{
    std::string text = object->toString();
    if (const auto* stream = object->as<CosStream>()) {
        text += " data[" + std::string(stream->data().asStringView()) + "]";
        try {
            text += " decoded[" + std::string(document.decodeStreamUncached(*stream).bytes.asStringView()) + "]";
        } catch (const CosException& e) {
            text += " fails[" + std::string(e.what()) + "]";
        }
    }
    return text;
}

// Every listed object, described only after all are loaded: a stream whose pages a later read
// gave back would show zeros.
std::map<std::int64_t, std::string> everyObject(CosDocument& document)
{
    std::vector<std::pair<std::int64_t, CosObjectPtr>> loaded;
    for (const auto& [number, entry] : document.xrefEntries()) {
        if (entry.type != CosXrefEntryType::free) {
            loaded.emplace_back(number, document.getObject(number, entry.generation));
        }
    }
    std::map<std::int64_t, std::string> described;
    for (const auto& [number, object] : loaded) {
        described[number] = describe(document, object);
    }
    described[-1] = document.trailer()->toString() + " version " + document.version();
    return described;
}

std::string streamObject(const std::string& dictionary, const std::string& data)
{
    return dictionary + "\nstream\n" + data + "\nendstream";
}

// Objects that straddle the first window (2 KB), streams whose /Length check looks past it, a /Length
// stored after its stream, a /Length too short (the "endstream" search) and a stream that is the
// file's last object.
Bytes straddlingFile()
{
    // Data that holds what a stream's end looks like, well before its /Length.
    std::string decoy(6000, 'x');
    decoy.replace(100, 17, "endstream\nendobj\n");
    std::string bigDictionary = "<<";
    for (int i = 0; i < 400; ++i) {
        bigDictionary += " /K" + std::to_string(i) + " " + std::to_string(i * 7);
    }
    bigDictionary += " >>";
    std::string binary(3000, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i) {
        binary[i] = static_cast<char>(i * 31 % 251);
    }
    TestPdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Big 5 0 R >>")
        .object(4, streamObject("<< /Length 6000 >>", decoy))
        .object(5, bigDictionary)
        .object(6, streamObject("<< /Length 7 0 R >>", binary))
        .object(7, "3000")
        .object(8, streamObject("<< /Length 10 >>", std::string(50, 'y')))
        // A number cut by the first window's end still reads as a whole object there.
        .object(10, std::string(2048 - 9 - 5, ' ') + "1234567890")
        .object(9, streamObject("<< /Length 5000 >>", std::string(5000, 'z')))
        .table("<< /Size 11 /Root 1 0 R >>");
    return pdf.bytes();
}

// Many small objects a page apart, one stream among them.
Bytes spreadFile(int objects)
{
    TestPdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>").object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    for (int i = 0; i < objects; ++i) {
        const std::int64_t number = 3 + i;
        pdf.object(number, i == objects / 2 ? streamObject("<< /Length 2000 >>", std::string(2000, 's'))
                                            : "<< /Index " + std::to_string(i) + " /Name (object " + std::to_string(i) + ") >>");
        pdf.raw("%" + std::string(1500, '-') + "\n");
    }
    pdf.table("<< /Size " + std::to_string(3 + objects) + " /Root 1 0 R >>");
    return pdf.bytes();
}

TEST(CosSparseSource, EveryObjectReadsAsFromTheWholeFile)
{
    struct Case {
        std::string name;
        Bytes file;
        // Damage makes the document read the whole file.
        bool readsWhole;
    };
    std::vector<Case> cases {
        { "straddling objects", straddlingFile(), false },
        { "spread objects", spreadFile(40), false },
        { "gs_three.pdf", readFixture("engine/open/gs_three.pdf"), false },
        { "libreoffice_text.pdf", readFixture("engine/open/libreoffice_text.pdf"), false },
        { "qpdf_objstm.pdf", readFixture("engine/open/qpdf_objstm.pdf"), false },
        { "qpdf_linear.pdf", readFixture("engine/open/qpdf_linear.pdf"), false },
        { "hand_hybrid.pdf", readFixture("engine/open/hand_hybrid.pdf"), false },
        { "hand_update.pdf", readFixture("engine/open/hand_update.pdf"), false },
        { "r4_aes128.pdf", readFixture("engine/crypto/r4_aes128.pdf"), false },
        { "r6_aes256_objstm.pdf", readFixture("engine/crypto/r6_aes256_objstm.pdf"), false },
        { "damaged_plain_offsets_shifted.pdf", readFixture("engine/open/damaged_plain_offsets_shifted.pdf"), true },
        { "damaged_plain_xref_zeroed.pdf", readFixture("engine/open/damaged_plain_xref_zeroed.pdf"), true },
        { "damaged_plain_tail_cut.pdf", readFixture("engine/open/damaged_plain_tail_cut.pdf"), true },
        { "damaged_objstm_startxref_removed.pdf", readFixture("engine/open/damaged_objstm_startxref_removed.pdf"), true },
    };
    for (const Case& c : cases) {
        const auto whole = CosDocument::open(c.file);
        const auto expected = everyObject(*whole);
        // Pages smaller than a window put window ends and page ends everywhere; released pages
        // given back at once, or eight at a time.
        for (const std::size_t pageSize : { std::size_t { 64 }, std::size_t { 4096 } }) {
            for (const std::size_t batchPages : { std::size_t { 0 }, std::size_t { 8 } }) {
                SCOPED_TRACE(c.name + ", pages of " + std::to_string(pageSize) + ", batches of " + std::to_string(batchPages));
                const auto source = sparseOf(c.file, pageSize, batchPages * pageSize);
                const auto sparse = CosDocument::open(source);
                EXPECT_EQ(everyObject(*sparse), expected);
                EXPECT_EQ(source->isWhole(), c.readsWhole);
            }
        }
    }
}

// Everything a document reads, or how it fails; the same for both kinds of source.
std::map<std::int64_t, std::string> everyObjectOrFailure(const std::function<std::shared_ptr<CosDocument>()>& open)
{
    try {
        return everyObject(*open());
    } catch (const std::exception& e) {
        return { { -2, std::string("fails: ") + e.what() } };
    }
}

TEST(CosSparseSource, DamagedObjectsReadAsFromTheWholeFile)
{
    // Overwrites keep every offset, so the windows meet broken objects rather than a broken table.
    constexpr std::array<std::string_view, 14> fragments = { "<<", ">>", "(", ")", "/", "%", "\n", " R", " 0 R",
        "stream\n", "endstream", "endobj", "/Length 99999", "/Length 9 0 R" };
    std::mt19937 random(20261217);
    for (const Bytes& original : { straddlingFile(), spreadFile(12) }) {
        for (int round = 0; round < 150; ++round) {
            Bytes file = original;
            for (int edit = 0; edit < 1 + static_cast<int>(random() % 3); ++edit) {
                const std::string_view fragment = fragments[random() % fragments.size()];
                const std::size_t at = random() % (file.size() - fragment.size());
                std::copy(fragment.begin(), fragment.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
            }
            SCOPED_TRACE("round " + std::to_string(round));
            EXPECT_EQ(everyObjectOrFailure([&] { return CosDocument::open(sparseOf(file, 64)); }),
                everyObjectOrFailure([&] { return CosDocument::open(file); }));
        }
    }
}

TEST(CosSparseSource, ReadsGiveBackWhatNoLongerNeedsToStay)
{
    const Bytes file = spreadFile(300);
    const auto source = sparseOf(file, 64);
    const auto document = CosDocument::open(source);
    const std::size_t afterOpen = source->filledBytes();
    // The header and the cross-reference section with the trailer stay.
    EXPECT_LT(afterOpen, 1024 + 300 * 20 + 1024 + CosDocument::kSparseKeptPages * 64);
    const auto stream = cosCast<CosStream>(document->getObject(3 + 150, 0));
    ASSERT_TRUE(stream);
    for (std::int64_t number = 3; number < 3 + 300; ++number) {
        ASSERT_TRUE(document->getObject(number, 0)->is<CosDictionary>() || number == 3 + 150);
    }
    // The stream's data stays (views into it live on); every dictionary's window but the latest
    // few went back.
    EXPECT_EQ(stream->data().asStringView(), std::string(2000, 's'));
    EXPECT_LT(source->filledBytes(), afterOpen + 2000 + 2 * 64 + CosDocument::kSparseKeptPages * 64);
    EXPECT_LT(CosDocument::kSparseKeptPages * 64, file.size() / 16);
    EXPECT_FALSE(source->isWhole());

    // Whoever asks for the file's bytes gets all of them, and nothing is given back after.
    EXPECT_EQ(std::string(stringView(document->bytes())), std::string(file.begin(), file.end()));
    EXPECT_TRUE(source->isWhole());
    const auto reopened = CosDocument::open(source);
    (void)reopened->getObject(4, 0);
    EXPECT_EQ(source->filledBytes(), (file.size() + 63) / 64 * 64);
}

// Released pages wait for a batch: one read again before it costs no read, and the give-back
// never empties a page that is filled (read again, or never released) or pinned, while the empty
// pages between released ones join them into one call.
TEST(CosSparseSource, ReleasedPagesAreGivenBackInBatches)
{
    constexpr std::size_t kPage = 64;
    Bytes file(40 * kPage);
    for (std::size_t i = 0; i < file.size(); ++i) {
        file[i] = static_cast<std::uint8_t>(1 + i % 251);
    }
    auto backing = std::make_unique<MemoryBacking>(file, kPage);
    const auto counts = backing->counts();
    const auto source = CosSparseSource::create(std::move(backing), 8 * kPage);
    const CosBytes bytes = source->bytes();
    const auto holds = [&](std::size_t page) {
        return std::equal(file.begin() + static_cast<std::ptrdiff_t>(page * kPage), file.begin() + static_cast<std::ptrdiff_t>((page + 1) * kPage),
            bytes.data() + page * kPage);
    };
    const auto empty = [&](std::size_t page) {
        return std::all_of(bytes.data() + page * kPage, bytes.data() + (page + 1) * kPage, [](std::uint8_t b) { return b == 0; });
    };

    source->ensure(0, 20 * kPage);
    source->ensure(22 * kPage, kPage);
    source->pin(5 * kPage, kPage);
    source->release(0, 4 * kPage);
    EXPECT_EQ(counts->discards, 0U);
    EXPECT_EQ(source->filledBytes(), 17 * kPage);
    source->ensure(2 * kPage, kPage);
    EXPECT_EQ(counts->filledPages, 21U);
    EXPECT_TRUE(holds(2));

    // Pages 0, 1, 3 and 16 to 22 (20 and 21 never filled) make nine: over the batch.
    source->release(4 * kPage, 2 * kPage);
    source->release(16 * kPage, 7 * kPage);
    EXPECT_EQ(counts->discards, 3U);
    for (std::size_t page = 0; page < 40; ++page) {
        SCOPED_TRACE(page);
        const bool given = page < 2 || page == 3 || page == 4 || (page >= 16 && page <= 22);
        EXPECT_TRUE(given || page >= 23 ? empty(page) : holds(page));
    }
    EXPECT_EQ(source->filledBytes(), 12 * kPage);

    // Given back means read again when asked for.
    source->ensure(0, kPage);
    EXPECT_TRUE(holds(0));
    EXPECT_EQ(counts->filledPages, 22U);
}

// A long chain of small neighbouring objects (an outline of 200,000 items): giving each read's
// window back at once filled every page again for each object on it.
TEST(CosSparseSource, NeighbouringObjectsFillTheirPagesOnce)
{
    TestPdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>").object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    constexpr int kObjects = 2000;
    for (int i = 0; i < kObjects; ++i) {
        pdf.object(3 + i, "<< /Title (item " + std::to_string(i) + ") /Next " + std::to_string(4 + i) + " 0 R >>");
    }
    pdf.table("<< /Size " + std::to_string(3 + kObjects) + " /Root 1 0 R >>");
    const Bytes file = pdf.bytes();
    auto backing = std::make_unique<MemoryBacking>(file, 4096);
    const auto counts = backing->counts();
    const auto source = CosSparseSource::create(std::move(backing));
    const auto document = CosDocument::open(source);
    const std::size_t atOpen = counts->filledPages;
    for (int number = 3; number < 3 + kObjects; ++number) {
        ASSERT_TRUE(document->getObject(number, 0)->is<CosDictionary>());
    }
    const std::size_t bodyPages = (static_cast<std::size_t>(pdf.offsetOf(2 + kObjects)) + 4095) / 4096;
    EXPECT_LE(counts->filledPages - atOpen, 2 * bodyPages);
    EXPECT_FALSE(source->isWhole());
}

TEST(CosSparseSource, AnObjectBrokenInEveryWindowReadsTheWholeFile)
{
    TestPdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [] /Count 0 /Note 3 0 R >>")
        // Farther than the largest window before the file is read whole.
        .raw("%" + std::string(1200000, '-') + "\n")
        .object(3, "(found by the scan)");
    std::string text = pdf.table("<< /Size 4 /Root 1 0 R >>").text();
    // Object 3's row points a few bytes early, into the comment.
    const std::string row = TestPdfBuilder::row(pdf.offsetOf(3));
    text.replace(text.find(row + " 00000 n"), 10, TestPdfBuilder::row(pdf.offsetOf(3) - 5));
    const Bytes file(text.begin(), text.end());

    const auto source = sparseOf(file, 64);
    const auto document = CosDocument::open(source);
    EXPECT_FALSE(source->isWhole());
    const auto note = cosCast<CosString>(document->getObject(3, 0));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), "found by the scan");
    EXPECT_TRUE(source->isWhole());
    EXPECT_EQ(everyObject(*document), everyObject(*CosDocument::open(file)));
}

TEST(CosSparseSource, RefusesWhatItCannotHold)
{
    EXPECT_THROW((void)CosSparseSource::create(nullptr), ArgumentError);
    const auto source = sparseOf(straddlingFile(), 64);
    CosDocumentOptions options;
    options.populatedRanges = std::vector<std::int64_t> { 0, 10 };
    EXPECT_THROW((void)CosDocument::open(source, options), ArgumentError);
    EXPECT_THROW((void)CosDocument::open(sparseOf(testing::bytesOf("not a pdf at all"), 64)), CosParseException);
}

} // namespace
} // namespace pdf
