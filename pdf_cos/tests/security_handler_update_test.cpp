// Guards re-encryption of incremental updates: changed and new objects of an encrypted file must be written encrypted with their own keys (fresh IVs), stored streams unchanged, the encryption dictionary and signature bytes in clear, so that the file reopens here and in qpdf.
#include "engine_write_support.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_incremental_updater.h"
#include "pdf_cos/standard_security_handler.h"

#include <gtest/gtest.h>

#include <string>

namespace pdf {
namespace {

using testing::readFixture;

// What edit() hands back for checks on the reopened file. The two numbers find the Info dictionary
// and the added stream again, both at generation 0, and oldContent is the page's stored stream as
// decoded before the update was written.
struct Edited {
    Bytes bytes;
    std::int64_t infoNumber;
    std::int64_t newStreamNumber;
    CosBytes oldContent;
};

// Stored without a filter, so these bytes would show up word for word in the update if encryption
// were skipped. The test relies on that when it searches the appended part.
constexpr std::string_view kNewContent = "q 1 0 0 RG 10 10 100 100 re S Q\n";

// Changes /Title, adds an unfiltered content stream after the page's own, marks the stored content
// stream and the encryption dictionary changed, and adds a signature dictionary.
Edited edit(const std::shared_ptr<CosDocument>& document, CosIncrementalUpdater& updater)
{
    // The reference is kept as well as the dictionary because its object number is what finds the
    // entry again after reopening.
    const auto infoReference = cosCast<CosReference>(document->trailer()->get("Info"));
    const auto info = cosCast<CosDictionary>(document->resolve(infoReference));
    info->set("Title", CosString::fromText("Changed title"));
    updater.markChanged(info);

    const auto catalog = document->catalog();
    const auto pages = cosCast<CosDictionary>(document->resolve(catalog->get("Pages")));
    const auto page = cosCast<CosDictionary>(document->resolve(pages->getAs<CosArray>("Kids")->at(0)));
    const auto oldContent = cosCast<CosStream>(document->resolve(page->get("Contents")));
    // Decoded before anything is saved, as the baseline that the rewritten stream must still
    // match.
    const CosBytes oldDecoded = document->decodeStreamData(oldContent);
    // Nothing in the stream is altered; marking it makes the updater write an object whose data is
    // already encrypted in the source file.
    updater.markChanged(oldContent);
    const auto fresh = std::make_shared<CosStream>(std::make_shared<CosDictionary>(
        std::vector<CosDictionaryEntry> { { "Length", std::make_shared<CosInteger>(kNewContent.size()) } }),
        Bytes(kNewContent.begin(), kNewContent.end()));
    const CosReference freshReference = updater.addObject(fresh);
    // A stream made in memory holds plain bytes and is decoded without decryption.
    EXPECT_EQ(document->decodeStreamData(fresh).asStringView(), kNewContent);
    // The old reference goes first and the new one second; the test later reads element 0 to reach
    // the stored stream. This expects /Contents to be a single stream, not already an array.
    page->set("Contents",
        std::make_shared<CosArray>(std::vector<CosObjectPtr> { page->get("Contents"),
            std::make_shared<CosReference>(freshReference) }));
    updater.markChanged(page);

    auto signature = std::make_shared<CosDictionary>();
    signature->set("Type", std::make_shared<CosName>("Sig"));
    // The bytes are easy to recognise as the hex string <CAFEF00D5EA1> in the output. /Name beside
    // them is an ordinary string, checked by reading it back.
    signature->set("Contents", std::make_shared<CosString>(Bytes { 0xCA, 0xFE, 0xF0, 0x0D, 0x5E, 0xA1 }, true));
    signature->set("Name", CosString::fromText("Signer"));
    catalog->set("UpdateSignature", std::make_shared<CosReference>(updater.addObject(signature)));
    updater.markChanged(catalog);

    const auto encryptReference = cosCast<CosReference>(document->trailer()->get("Encrypt"));
    // A reader needs this dictionary to derive the file key, so if its strings were encrypted in
    // the update the file could not be opened again.
    updater.markChanged(document->resolve(encryptReference));
    return { updater.save(), infoReference->objectNumber(), freshReference.objectNumber(), oldDecoded };
}

TEST(SecurityHandlerUpdate, UpdatesAreEncryptedLikeTheFileAndReopen)
{
    if (!testing::haveTool("qpdf")) {
        GTEST_SKIP() << "qpdf is needed (scripts/install-deps installs it)";
    }
    for (const char* file : { "r3_rc4_128.pdf", "r4_aes128.pdf", "r5_aes256.pdf", "r6_aes256_objstm.pdf" }) {
        SCOPED_TRACE(file);
        const Bytes original = readFixture(std::string("engine/crypto/") + file);
        const auto document = CosDocument::open(original);
        CosIncrementalUpdater updater(document);
        const Edited edited = edit(document, updater);
        // Limits the searches to what the update appended, which relies on save() keeping the
        // original bytes as an unchanged prefix. The view points into edited.bytes.
        const std::string_view tail = stringView(ByteView(edited.bytes).subspan(original.size()));
        EXPECT_EQ(tail.find("Changed title"), std::string_view::npos);
        EXPECT_EQ(tail.find(kNewContent), std::string_view::npos);
        EXPECT_NE(tail.find("<CAFEF00D5EA1>"), std::string_view::npos) << "signature bytes must stay in clear";

        const auto reopened = CosDocument::open(edited.bytes);
        const auto info = cosCast<CosDictionary>(reopened->getObject(edited.infoNumber, 0));
        EXPECT_EQ(info->getAs<CosString>("Title")->text(), "Changed title");
        const auto fresh = cosCast<CosStream>(reopened->getObject(edited.newStreamNumber, 0));
        EXPECT_EQ(reopened->decodeStreamData(fresh).asStringView(), kNewContent);
        const auto page = cosCast<CosDictionary>(reopened->resolve(
            cosCast<CosDictionary>(reopened->resolve(reopened->catalog()->get("Pages")))->getAs<CosArray>("Kids")->at(0)));
        const auto oldContent = cosCast<CosStream>(reopened->resolve(page->getAs<CosArray>("Contents")->at(0)));
        // Fails if the stored ciphertext was encrypted a second time or written under a key that
        // does not fit its object.
        EXPECT_EQ(reopened->decodeStreamData(oldContent).asStringView(), edited.oldContent.asStringView());
        const auto signature = cosCast<CosDictionary>(reopened->resolve(reopened->catalog()->get("UpdateSignature")));
        // Also covers the reading side: decrypting a value that was left in clear would change
        // these bytes.
        EXPECT_EQ(signature->getAs<CosString>("Contents")->bytes(), (Bytes { 0xCA, 0xFE, 0xF0, 0x0D, 0x5E, 0xA1 }));
        EXPECT_EQ(signature->getAs<CosString>("Name")->text(), "Signer");

        // Saving again encrypts afresh: AES gives other ciphertexts, both read the same.
        const Bytes again = updater.save();
        // RC4 uses no initialization vector, so the same key and plaintext give the same
        // ciphertext and two saves may be identical. A difference can be demanded just for the
        // other ciphers.
        if (document->securityHandler()->stringCipher() != PdfCipher::rc4) {
            EXPECT_NE(again, edited.bytes);
        }
        EXPECT_EQ(cosCast<CosDictionary>(CosDocument::open(again)->getObject(edited.infoNumber, 0))
                      ->getAs<CosString>("Title")->text(),
            "Changed title");

        const testing::ScratchFolder folder;
        const std::string path = folder.write("updated.pdf", edited.bytes);
        EXPECT_TRUE(testing::qpdfCheckClean(path));
        // The --qdf form leaves streams uncompressed, and "-" sends the result to standard output,
        // so the title and the drawing operators can be found as plain text by a second
        // implementation.
        const auto shown = testing::runPeerTool({ "qpdf", "--password=", "--decrypt", "--qdf", path, "-" });
        ASSERT_TRUE(shown);
        EXPECT_NE(shown->find("(Changed title)"), std::string::npos);
        EXPECT_NE(shown->find(kNewContent), std::string::npos);
    }
}

TEST(SecurityHandlerUpdate, StoredStreamWrittenUnderAnotherNumberIsReencrypted)
{
    const auto document = CosDocument::open(readFixture("engine/crypto/r4_aes128.pdf"));
    CosIncrementalUpdater updater(document);
    const auto page = cosCast<CosDictionary>(document->resolve(
        cosCast<CosDictionary>(document->resolve(document->catalog()->get("Pages")))->getAs<CosArray>("Kids")->at(0)));
    const auto content = cosCast<CosStream>(document->resolve(page->get("Contents")));
    // Copied into a string because the view would dangle once the temporary returned by
    // decodeStreamData is gone.
    const std::string decoded(document->decodeStreamData(content).asStringView());
    const std::int64_t copyNumber = updater.nextObjectNumber();
    // Puts the stored stream under a number it was not encrypted for. With 128-bit AES the object
    // number is part of the key derivation, so ciphertext copied over as it stands would not
    // decrypt under copyNumber.
    updater.replaceObject(copyNumber, content);

    const auto reopened = CosDocument::open(updater.save());
    const auto copy = cosCast<CosStream>(reopened->getObject(copyNumber, 0));
    ASSERT_TRUE(copy);
    EXPECT_EQ(reopened->decodeStreamData(copy).asStringView(), decoded);
}

} // namespace
} // namespace pdf
