// Guards the lexer, object parser and content reader against crashes and foreign exceptions on mutated real syntax.
#include "cos_test_support.h"
#include "pdf_cos/content_stream_parser.h"
#include "pdf_cos/content_stream_serializer.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_parser.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string_view>

using namespace pdf;

namespace {

// Fragments that steer mutations into the syntax's corners rather than random bytes alone.
constexpr std::array<std::string_view, 26> kFragments = {"<<", ">>", "[", "]", "(", ")", "\\", "#", "#4", "-", ".",
    "+.", "/", "%", "\r", "\n", " R", " 0 R", "stream\n", "endstream", "endobj", "<4", " BI ", " ID ", " EI ",
    "\xFF\xD9"};

// Works on a copy and applies one to four edits in turn, each to the result of the one before. The
// generator comes by reference, since a copy would repeat the same edits on the next call.
Bytes mutate(const Bytes& original, std::size_t around, std::mt19937& random)
{
    Bytes bytes = original;
    const int edits = 1 + static_cast<int>(random() % 4);
    // A truncation at 0 can empty the buffer, and then size() - 1 would wrap and the % size()
    // draws would divide by zero.
    for (int i = 0; i < edits && !bytes.empty(); ++i) {
        // Most edits land near the object being parsed, so they change what it reads.
        const std::size_t window = std::min<std::size_t>(bytes.size() - 1, around + random() % 400);
        // Both choices stay below size(): with around at 1000 and a buffer already cut to 200
        // bytes, the window clamps to 199.
        const std::size_t at = random() % 4 == 0 ? random() % bytes.size() : window;
        switch (random() % 5) {
        case 0:
            bytes[at] = static_cast<std::uint8_t>(random());
            break;
        case 1:
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 1 + random() % 16)));
            break;
        case 2: {
            const std::string_view fragment = kFragments[random() % kFragments.size()];
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), fragment.begin(), fragment.end());
            break;
        }
        case 3:
            bytes.resize(at); // truncation: every "unterminated" path
            break;
        default: {
            const std::size_t from = random() % bytes.size();
            const std::size_t length = std::min<std::size_t>(bytes.size() - from, random() % 64);
            // Copied out first, because vector::insert must not be given iterators into the vector
            // it grows.
            const Bytes chunk(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
            break;
        }
        }
    }
    return bytes;
}

} // namespace

TEST(CosParserMutation, OnlyParseExceptionsOnMutatedRealSyntax)
{
    // A fixed seed and plain % draws, without library distributions, give the same mutations on
    // each run, so a failure can be repeated.
    std::mt19937 random(20261216);
    int failures = 0;
    int successes = 0;
    for (const std::string name : {"gs_pages.pdf", "fop_pages.pdf"}) {
        const Bytes original = pdf::testing::readFixture("engine/" + name);
        const auto offsets = pdf::testing::classicObjectOffsets(original);
        for (int iteration = 0; iteration < 4000; ++iteration) {
            const std::size_t offset = offsets[random() % offsets.size()];
            const Bytes mutated = mutate(original, offset, random);
            // Odd object numbers resolve to integers that may be negative or small: 1 gives -43 to
            // -41, 9 gives 13 to 15. Even ones throw, so lookups that fail are covered too.
            const CosResolver resolver = [&mutated](const CosReference& reference) -> CosObjectPtr {
                if (reference.objectNumber() % 2 == 0) {
                    throw CosParseException("unreadable");
                }
                return std::make_shared<CosInteger>(reference.objectNumber() * 7 - 50 + static_cast<std::int64_t>(mutated.size() % 3));
            };
            try {
                // The offset belongs to the unmutated file. Edits before it shift the object away,
                // and a truncation can leave it past the end, where min starts the parser at the
                // end instead.
                CosParser parser(CosBytes({}, mutated), std::min(offset, mutated.size()), resolver);
                const CosIndirectObject object = parser.parseIndirectObject();
                (void)object.toString();
                ++successes;
            } catch (const CosParseException& e) {
                ++failures;
                // The resolver's own exception is built without an offset, so one is checked when
                // present. It may equal size(), the position of a failure at end of input.
                if (e.offset()) {
                    EXPECT_LE(*e.offset(), mutated.size());
                }
            }
        }
    }
    // Both outcomes occur, so the mutations reach the parser's inner paths and its failures.
    EXPECT_GT(failures, 100);
    EXPECT_GT(successes, 100);
}

TEST(CosParserMutation, ContentReaderOnlyFailsWithParseExceptions)
{
    std::mt19937 random(4711);
    int failures = 0;
    for (const std::string name : {"pdftex_page.content", "gs_page.content", "fop_page.content", "libreoffice_page.content",
             "gs_inline_image.content"}) {
        const Bytes original = pdf::testing::readFixture("engine/" + name);
        for (int iteration = 0; iteration < 500; ++iteration) {
            // There are no object offsets to aim at here, so the edits gather around a random
            // position.
            const Bytes mutated = mutate(original, random() % original.size(), random);
            try {
                (void)ContentStreamSerializer::serialize(ContentStreamParser::parse(mutated));
            } catch (const CosParseException& e) {
                ++failures;
                // No resolver takes part here, so an offset is required, and ASSERT leaves the
                // test before an empty one is dereferenced.
                ASSERT_TRUE(e.offset());
                EXPECT_LE(*e.offset(), mutated.size());
            }
        }
    }
    EXPECT_GT(failures, 50);
}
