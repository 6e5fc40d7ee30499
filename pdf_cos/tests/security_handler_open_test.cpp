// Guards decryption on open: every string and stream of files encrypted by qpdf (RC4-40, RC4-128, AES-128 with and without metadata encryption, AES-256 R5 and R6) must read as in the plain source, and locked files must be refused.
#include "fixture_files.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/standard_security_handler.h"
#include "cos_test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace pdf {
namespace {

using testing::readFixture;

// Opens files encrypted in different ways and checks that what CosDocument returns matches known
// plain content. The main test walks an encrypted file and its plain source together through
// expectSameGraph, which recurses from the trailer's /Root and /Info and shares one set of visited
// pairs and one Counts between both walks. The remaining tests cover the owner password, refusal
// of locked files, recovery of damaged ones, strings that are stored in clear, and the generation
// used for a stream's key.
struct Counts {
    int strings = 0;
    int streams = 0;
};

// Keys a rewriting tool may change on a stream without changing its content.
bool rewrittenStreamKey(std::string_view key) { return key == "Length" || key == "Filter" || key == "DecodeParms"; }

// Walks both graphs side by side from the same starting point, so renumbered objects still pair up.
void expectSameGraph(CosDocument& plain, CosObjectPtr a, CosDocument& encrypted, CosObjectPtr b,
    std::set<std::pair<const CosObject*, const CosObject*>>& seen, Counts& counts, const std::string& path)
{
    // Both sides are resolved before anything is compared, so a reference to object 4 in one file
    // may match a reference to object 9 in the other, as long as the objects behind them agree.
    a = plain.resolve(a);
    b = encrypted.resolve(b);
    // The pair is recorded before the descent, so a cycle in the graph ends here instead of
    // recursing forever, and an object reached by several paths is compared and counted once.
    if (!seen.insert({ a.get(), b.get() }).second) {
        return;
    }
    // A failed ASSERT returns from this call only. The callers further up go on with their other
    // entries, so one run can report several differences.
    ASSERT_EQ(a->kind(), b->kind()) << path;
    const auto sameDictionary = [&](const CosDictionary& x, const CosDictionary& y, bool stream) {
        for (const auto& entry : x) {
            // /Parent leads back up the tree and is not followed. The stream keys are skipped
            // because encryption and recompression change the stored bytes; in an ordinary
            // dictionary the same names are compared like any other.
            if (entry.key == "Parent" || (stream && rewrittenStreamKey(entry.key))) {
                continue;
            }
            ASSERT_TRUE(y.containsKey(entry.key)) << path << "/" << entry.key;
            expectSameGraph(plain, entry.value, encrypted, y.get(entry.key), seen, counts, path + "/" + entry.key);
        }
    };
    switch (a->kind()) {
    case CosKind::string:
        EXPECT_EQ(a->to<CosString>().byteText(), b->to<CosString>().byteText()) << path;
        ++counts.strings;
        break;
    case CosKind::array: {
        const auto& x = a->to<CosArray>();
        const auto& y = b->to<CosArray>();
        ASSERT_EQ(x.size(), y.size()) << path;
        for (std::size_t i = 0; i < x.size(); ++i) {
            expectSameGraph(plain, x[i], encrypted, y[i], seen, counts, path + "[" + std::to_string(i) + "]");
        }
        break;
    }
    case CosKind::dictionary:
        sameDictionary(a->to<CosDictionary>(), b->to<CosDictionary>(), false);
        break;
    case CosKind::stream: {
        const auto x = cosCast<CosStream>(a);
        const auto y = cosCast<CosStream>(b);
        // The dictionaries are compared first, then the decoded data. Stored bytes would not do,
        // as the two files may hold the same content under different filters.
        sameDictionary(*x->dictionary(), *y->dictionary(), true);
        EXPECT_EQ(plain.decodeStreamData(x).asStringView(), encrypted.decodeStreamData(y).asStringView()) << path;
        ++counts.streams;
        break;
    }
    default:
        EXPECT_TRUE(a->equals(*b)) << path;
    }
}

TEST(SecurityHandlerOpen, EveryStringAndStreamEqualsThePlainSource)
{
    struct Case {
        const char* file;
        int revision;
        PdfCipher strings;
        PdfCipher streams;
        std::size_t keyLength;
        bool encryptMetadata;
    };
    // Key lengths are in bytes: 5 is 40 bits, 16 is 128 and 32 is 256.
    const Case cases[] = {
        { "r2_rc4_40.pdf", 2, PdfCipher::rc4, PdfCipher::rc4, 5, true },
        { "r3_rc4_128.pdf", 3, PdfCipher::rc4, PdfCipher::rc4, 16, true },
        { "r4_aes128.pdf", 4, PdfCipher::aes128, PdfCipher::aes128, 16, true },
        { "r4_aes128_clear_metadata.pdf", 4, PdfCipher::aes128, PdfCipher::aes128, 16, false },
        { "r5_aes256.pdf", 5, PdfCipher::aes256, PdfCipher::aes256, 32, true },
        { "r6_aes256_objstm.pdf", 6, PdfCipher::aes256, PdfCipher::aes256, 32, true },
        // Opened through the owner password, which is empty while the user password is not.
        { "r6_owner_empty.pdf", 6, PdfCipher::aes256, PdfCipher::aes256, 32, true },
    };
    const auto plain = CosDocument::open(readFixture("engine/crypto/plain.pdf"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = readFixture(std::string("engine/crypto/") + c.file);
        const auto encrypted = CosDocument::open(bytes);
        const auto& handler = encrypted->securityHandler();
        ASSERT_TRUE(handler);
        EXPECT_EQ(handler->revision(), c.revision);
        EXPECT_EQ(handler->stringCipher(), c.strings);
        EXPECT_EQ(handler->streamCipher(), c.streams);
        EXPECT_EQ(handler->keyLength(), c.keyLength);
        EXPECT_EQ(handler->encryptMetadata(), c.encryptMetadata);

        // Made anew for each file, since it holds addresses of objects owned by this encrypted
        // document, and a later document could get the same addresses. The /Root and /Info walks
        // share it, so an object reachable from both counts once.
        std::set<std::pair<const CosObject*, const CosObject*>> seen;
        Counts counts;
        expectSameGraph(*plain, plain->trailer()->get("Root"), *encrypted, encrypted->trailer()->get("Root"), seen,
            counts, "Root");
        expectSameGraph(*plain, plain->trailer()->get("Info"), *encrypted, encrypted->trailer()->get("Info"), seen,
            counts, "Info");
        // Totals over both walks. They fail if a walk ends early or misses a branch, which the
        // pairwise comparisons alone would not show.
        EXPECT_EQ(counts.strings, 13);
        EXPECT_EQ(counts.streams, 3);

        // The signature bytes are stored in clear and read back unchanged.
        EXPECT_NE(stringView(bytes).find("3082010a0282010100c0ffee"), std::string_view::npos);
        // The encryption dictionary's own strings are never decrypted: /O keeps its stored length.
        const auto number = encrypted->encryptObjectNumber();
        ASSERT_TRUE(number);
        const auto encrypt = cosCast<CosDictionary>(encrypted->getObject(*number, 0));
        ASSERT_TRUE(encrypt);
        // AES decryption would take off the 16-byte IV and the padding, so an /O that still has
        // its 48 bytes has not been through it.
        EXPECT_EQ(encrypt->getAs<CosString>("O")->bytes().size(), c.revision >= 5 ? 48U : 32U);
    }
}

// In RC4 files the owner password does not yield the file key directly: it unlocks the user
// password kept in /O, and the key is derived from that. One string and one stream are read to
// show that the resulting key works for both.
TEST(SecurityHandlerOpen, EmptyOwnerPasswordOpensRc4FileThroughTheOwnerPath)
{
    const auto document = CosDocument::open(readFixture("engine/crypto/r3_owner_empty.pdf"));
    const auto info = cosCast<CosDictionary>(document->resolve(document->trailer()->get("Info")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getAs<CosString>("Title")->byteText(), "Owner path title");
    // Relies on the fixture's numbering, in which object 3 is the page.
    const auto page = cosCast<CosDictionary>(document->getObject(3, 0));
    const auto content = cosCast<CosStream>(document->resolve(page->get("Contents")));
    EXPECT_NE(document->decodeStreamData(content).asStringView().find("(Opened by the owner path) Tj"),
        std::string_view::npos);
}

TEST(SecurityHandlerOpen, FileNeedingAPasswordIsRefusedWithoutRecovery)
{
    // Another exception type is not caught here and fails the test, so the refusal has to arrive
    // as a password error even though the file itself is intact.
    try {
        (void)CosDocument::open(readFixture("engine/crypto/r6_user_password.pdf"));
        FAIL() << "opened a file locked by a user password";
    } catch (const CosPasswordException& error) {
        EXPECT_NE(std::string(error.what()).find("password"), std::string::npos);
    }
}

TEST(SecurityHandlerOpen, DamagedEncryptedFilesRecoverWithDecryption)
{
    // Without "startxref" the cross-reference chain is lost and the recovery scan rebuilds it.
    const auto damaged = [](const char* file) {
        Bytes bytes = readFixture(std::string("engine/crypto/") + file);
        const std::size_t at = stringView(bytes).rfind("startxref");
        // The nine letters are overwritten, not erased, so every other byte keeps its offset. The
        // search runs from the end because a reader starts from the last startxref in the file.
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 9, 'x');
        return bytes;
    };
    for (const char* file : { "r4_aes128.pdf", "r6_aes256_objstm.pdf" }) {
        const auto document = CosDocument::open(damaged(file));
        // Zero shows that the document was rebuilt by the scan. Without this check the test could
        // pass through the ordinary cross-reference path.
        EXPECT_EQ(document->startxref(), 0) << file;
        const auto info = cosCast<CosDictionary>(document->resolve(document->trailer()->get("Info")));
        ASSERT_TRUE(info) << file;
        EXPECT_EQ(info->getAs<CosString>("Title")->byteText(), "Plain title") << file;
    }
    // The scan must pass the password error on and not treat a locked file as one more kind of
    // damage.
    testing::expectFailure<CosPasswordException>([&] { (void)CosDocument::open(damaged("r6_user_password.pdf")); }, "CosPasswordException: password required or incorrect");
}

// A cross-reference stream is stored unencrypted, strings in its dictionary included. Decrypting
// its /ID on load would garble it, so it is compared with the /ID that the trailer gives.
TEST(SecurityHandlerOpen, CrossReferenceStreamDictionaryKeepsItsStrings)
{
    const auto document = CosDocument::open(readFixture("engine/crypto/r6_aes256_objstm.pdf"));
    const auto trailerId = cosCast<CosArray>(document->trailer()->get("ID"));
    ASSERT_TRUE(trailerId);
    for (const auto& [number, entry] : document->xrefEntries()) {
        const auto stream = cosCast<CosStream>(document->getObject(number, 0));
        if (stream && stream->dictionary()->typeName() == "XRef") {
            const auto id = stream->dictionary()->getAs<CosArray>("ID");
            ASSERT_TRUE(id);
            EXPECT_EQ(cosCast<CosString>(id->at(0))->bytes(), cosCast<CosString>(trailerId->at(0))->bytes());
            // The first cross-reference stream settles the test. Falling out of the loop is a
            // failure, so a fixture without such a stream cannot pass unnoticed.
            return;
        }
    }
    FAIL() << "no cross-reference stream";
}

// A stream reached as "5 3 R" while the file has "5 0 obj" was decrypted with generation 3: garbage,
// which an update then re-encrypted. Its own header's generation is the key.
TEST(SecurityHandlerOpen, StreamsDecryptWithTheGenerationOfTheirOwnHeader)
{
    // Both files use ciphers whose object key mixes in the object number and generation. AES-256
    // uses the file key as it is, so a wrong generation would not show there.
    for (const std::string file : { "r3_rc4_128.pdf", "r4_aes128.pdf" }) {
        SCOPED_TRACE(file);
        const Bytes bytes = readFixture("engine/crypto/" + file);
        const auto reference = CosDocument::open(Bytes(bytes));
        std::int64_t streamNumber = -1;
        for (const auto& [number, entry] : reference->xrefEntries()) {
            // Generation 0 is required so that asking for generation 3 below really disagrees with
            // the header. Entries of type inUse have a header of their own, unlike members of
            // object streams.
            if (entry.type == CosXrefEntryType::inUse && entry.generation == 0
                && cosCast<CosStream>(reference->getObject(number, 0))) {
                streamNumber = number;
                break;
            }
        }
        ASSERT_GE(streamNumber, 0);
        const auto expected = reference->decodeStreamData(cosCast<CosStream>(reference->getObject(streamNumber, 0)));

        // A second document is opened so that the stream is first loaded through the mismatched
        // request, and nothing already loaded by the other document can supply the answer.
        const auto document = CosDocument::open(Bytes(bytes));
        const auto stream = cosCast<CosStream>(document->getObject(streamNumber, 3));
        ASSERT_TRUE(stream);
        EXPECT_EQ(document->decodeStreamData(stream).toVector(), expected.toVector());
        // The object keeps the identity in its header, generation 0, not the 3 it was asked for
        // by.
        EXPECT_EQ(stream->reference(), CosReference(streamNumber, 0));
    }
}

} // namespace
} // namespace pdf
