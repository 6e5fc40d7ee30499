// Guards the handler's rules: refusal messages, cipher choice and defaults, the stream and signature exemptions, and encrypted copies for writing (fresh IVs, original untouched, round trip).
#include "fixture_files.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_parser.h"
#include "crypto/security_handler_access.h"
#include "pdf_cos/standard_security_handler.h"
#include "cos_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace pdf {
namespace {

using ::testing::HasSubstr;

// Checks how StandardSecurityHandler is configured, what it refuses and what it encrypts. Tests
// about configuration start from EncryptSetup, which copies a fixture's /Encrypt dictionary, lets
// the test change it and then builds a handler from the result. Tests about payloads and copies
// get a handler with a given key from SecurityHandlerAccess, with no file or password involved.
// PDF text passed through parse supplies the small objects they work on.
CosObjectPtr parse(const std::string& text)
{
    return CosParser(CosBytes(Bytes(text.begin(), text.end()))).parseObject();
}

// The /Encrypt dictionary of a fixture as a fresh copy to change, with the file identifier.
struct EncryptSetup {
    // Kept open because handler() hands this document's resolver to the new handler.
    std::shared_ptr<CosDocument> document;
    std::shared_ptr<CosDictionary> encrypt;
    // The first string of the trailer's /ID, which enters the key derivation of the RC4 and
    // AES-128 revisions.
    std::optional<Bytes> fileIdentifier;

    // The fixture is opened in the normal way first, so it has to open with the empty password
    // before a test alters the copied entries. It also needs an /ID array with at least one
    // string.
    explicit EncryptSetup(const std::string& file)
        : document(CosDocument::open(testing::readFixture("engine/crypto/" + file)))
    {
        const auto stored = cosCast<CosDictionary>(document->resolve(document->trailer()->get("Encrypt")));
        // The handler is built from this new dictionary, so set and remove do not touch the one
        // the document was opened with.
        encrypt = std::make_shared<CosDictionary>(stored->entries());
        const auto ids = cosCast<CosArray>(document->resolve(document->trailer()->get("ID")));
        fileIdentifier = cosCast<CosString>(ids->at(0))->bytes();
    }
    // Builds a new handler from the entries as they are at the call, so changes have to come
    // first. No password is passed in, and refusals reach the caller as exceptions.
    [[nodiscard]] std::shared_ptr<StandardSecurityHandler> handler() const
    {
        return StandardSecurityHandler::fromEncrypt(*encrypt, fileIdentifier, document->resolver());
    }
};

TEST(SecurityHandlerRules, RefusalsNameWhatIsUnsupported)
{
    struct Case {
        std::function<void(CosDictionary&)> change;
        std::string message;
    };
    // The expected texts show two defaults: a missing /V is reported as 0, and a /StmF naming a
    // filter that /CF does not hold leaves no method to report, so the message ends after "crypt
    // filter ".
    const Case cases[] = {
        { [](CosDictionary& d) { d.set("Filter", std::make_shared<CosName>("Foo")); }, "security handler Foo" },
        { [](CosDictionary& d) { d.set("V", std::make_shared<CosInteger>(3)); }, "/V 3" },
        { [](CosDictionary& d) { d.remove("V"); }, "/V 0" },
        { [](CosDictionary& d) { d.set("CF", parse("<< /StdCF << /CFM /AESV4 >> >>")); }, "crypt filter AESV4" },
        { [](CosDictionary& d) { d.set("StmF", std::make_shared<CosName>("Elsewhere")); }, "crypt filter " },
    };
    for (const Case& c : cases) {
        // Each case gets its own setup, so the changes do not add up from one case to the next.
        EncryptSetup setup("r4_aes128.pdf");
        c.change(*setup.encrypt);
        try {
            (void)setup.handler();
            // Unlike FAIL, this records the failure without returning, so the remaining cases
            // still run.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const UnsupportedEncryptionException& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST(SecurityHandlerRules, PasswordChecksFailWhenTheEmptyPasswordCannotOpen)
{
    struct Case {
        const char* file;
        std::function<void(CosDictionary&)> change;
    };
    const Case cases[] = {
        // AES-256 entries shorter than 48 bytes.
        { "r6_aes256_objstm.pdf", [](CosDictionary& d) { d.set("O", std::make_shared<CosString>(Bytes(40, 1))); } },
        // Revision 5 hashes with plain SHA-256, revision 6 with the iterated hash: swapping them fails.
        { "r6_aes256_objstm.pdf", [](CosDictionary& d) { d.set("R", std::make_shared<CosInteger>(5)); } },
        { "r5_aes256.pdf", [](CosDictionary& d) { d.set("R", std::make_shared<CosInteger>(6)); } },
        // A changed /P changes the RC4 key, so /U no longer matches through either password.
        { "r3_rc4_128.pdf", [](CosDictionary& d) { d.set("P", std::make_shared<CosInteger>(-8)); } },
        // Only the first 16 bytes of /U are compared from revision 3 on; a shorter /U cannot match.
        { "r3_rc4_128.pdf", [](CosDictionary& d) { d.set("U", std::make_shared<CosString>(Bytes(15, 0))); } },
    };
    // Each fixture opens unchanged, as the setup's constructor shows, so the single altered entry
    // is what causes the refusal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EncryptSetup setup(c.file);
        c.change(*setup.encrypt);
        // Entries of the wrong size and entries that do not match give the same error, so a caller
        // cannot tell a damaged /Encrypt from a wrong password.
        testing::expectFailure<CosPasswordException>([&] { (void)setup.handler(); }, "CosPasswordException: password required or incorrect");
    }
}

TEST(SecurityHandlerRules, DefaultsAndCipherChoice)
{
    {
        // /V 1 keeps a 40-bit key whatever /Length says, and /R defaults to 2.
        EncryptSetup setup("r2_rc4_40.pdf");
        // /Length counts bits, so obeying it would give a key of 16 bytes instead of the 5
        // expected below.
        setup.encrypt->set("Length", std::make_shared<CosInteger>(128));
        setup.encrypt->remove("R");
        const auto handler = setup.handler();
        EXPECT_EQ(handler->keyLength(), 5U);
        EXPECT_EQ(handler->revision(), 2);
    }
    {
        // /R defaults to 3 when /V is above 1; only the first 32 bytes of a longer /O count.
        EncryptSetup setup("r3_rc4_128.pdf");
        setup.encrypt->remove("R");
        Bytes owner = setup.encrypt->getAs<CosString>("O")->bytes();
        owner.insert(owner.end(), 8, 0xAB);
        setup.encrypt->set("O", std::make_shared<CosString>(owner));
        // /O is part of the data hashed into the key. If the 8 added bytes counted, the key would
        // change, /U would no longer match and handler() would throw, so getting a handler at all
        // proves the cut at 32 bytes.
        EXPECT_EQ(setup.handler()->revision(), 3);
    }
    {
        // /StmF /Identity: streams pass unchanged while strings stay AES-encrypted.
        EncryptSetup setup("r4_aes128.pdf");
        setup.encrypt->set("StmF", std::make_shared<CosName>("Identity"));
        const auto handler = setup.handler();
        EXPECT_EQ(handler->streamCipher(), PdfCipher::none);
        EXPECT_EQ(handler->stringCipher(), PdfCipher::aes128);
        const Bytes stored = { 1, 2, 3 };
        // AES data starts with a 16-byte IV, so three bytes could not be a valid payload. Getting
        // them back unchanged shows that no cipher ran.
        EXPECT_EQ(handler->decryptStream(stored, 4, 0), stored);
    }
}

TEST(SecurityHandlerRules, StreamPayloadExemptions)
{
    struct Case {
        std::string dictionary;
        bool encryptMetadata;
        bool encrypted;
    };
    // Parameters pair with filters by position. With /Crypt second and a one-element /DecodeParms,
    // /Crypt has no parameters and counts as Identity, so the payload is not encrypted; with null
    // in front, /StdCF lines up with it and the payload is. A lone dictionary beside a filter
    // array serves the first filter.
    const Case cases[] = {
        { "<< /Length 3 >>", true, true },
        { "<< /Type /XRef >>", true, false },
        { "<< /Type /Metadata /Subtype /XML >>", true, true },
        { "<< /Type /Metadata /Subtype /XML >>", false, false },
        { "<< /Filter /Crypt >>", true, false },
        { "<< /Filter /Crypt /DecodeParms << /Name /Identity >> >>", true, false },
        { "<< /Filter /Crypt /DecodeParms << /Name /StdCF >> >>", true, true },
        { "<< /Filter [/FlateDecode /Crypt] /DecodeParms [null << /Name /StdCF >>] >>", true, true },
        { "<< /Filter [/FlateDecode /Crypt] /DecodeParms [<< /Name /StdCF >>] >>", true, false },
        { "<< /Filter [/Crypt /FlateDecode] /DecodeParms << /Name /StdCF >> >>", true, true },
        { "<< /Filter [/FlateDecode] >>", true, true },
    };
    for (const Case& c : cases) {
        const auto handler
            = detail::SecurityHandlerAccess::withKey(PdfCipher::aes128, PdfCipher::aes128, c.encryptMetadata, 4, Bytes(16, 7));
        // The payload is empty because the answer depends on the dictionary and the handler's
        // metadata setting.
        const CosStream stream(cosCast<CosDictionary>(parse(c.dictionary)), Bytes {});
        EXPECT_EQ(handler->streamPayloadIsEncrypted(stream, {}), c.encrypted) << c.dictionary << " " << c.encryptMetadata;
    }

    // Two things decide: the key has to be /Contents, and the dictionary has to look like a
    // signature. /Type /Sig, /Type /DocTimeStamp or the mere presence of /ByteRange, even an empty
    // one, is enough for the second.
    const auto signature = cosCast<CosDictionary>(parse("<< /Type /Sig /Contents <00> >>"));
    EXPECT_TRUE(StandardSecurityHandler::isSignatureContents(*signature, "Contents"));
    EXPECT_FALSE(StandardSecurityHandler::isSignatureContents(*signature, "Name"));
    EXPECT_TRUE(StandardSecurityHandler::isSignatureContents(*cosCast<CosDictionary>(parse("<< /ByteRange [] >>")), "Contents"));
    EXPECT_TRUE(StandardSecurityHandler::isSignatureContents(*cosCast<CosDictionary>(parse("<< /Type /DocTimeStamp >>")), "Contents"));
    EXPECT_FALSE(StandardSecurityHandler::isSignatureContents(*cosCast<CosDictionary>(parse("<< /Type /Annot >>")), "Contents"));
}

TEST(SecurityHandlerRules, EncryptedCopiesRoundTripWithFreshIvsAndLeaveTheOriginal)
{
    const std::string text = "<< /Title (A title) /Hex <0102> /List [(one) /Name 5 0 R [(deep)]]"
                             " /Sig << /Type /Sig /Contents <DEADBEEF> /Name (signer) >> >>";
    struct Case {
        PdfCipher strings;
        PdfCipher streams;
        std::size_t keyLength;
    };
    const Case cases[] = {
        { PdfCipher::rc4, PdfCipher::rc4, 16 },
        { PdfCipher::aes128, PdfCipher::aes128, 16 },
        { PdfCipher::aes256, PdfCipher::aes256, 32 },
        // One object's string and stream under different ciphers must not share a cached key.
        { PdfCipher::rc4, PdfCipher::aes128, 16 },
    };
    // Answers whether a stream's stored bytes are to be written as they stand. False makes the
    // handler encrypt each stream it meets.
    const auto neverKeep = [](const CosStream&) { return false; };
    for (const Case& c : cases) {
        // Puts both ciphers into one number, the string cipher in the tens and the stream cipher
        // in the units, to tell the cases apart in a failure.
        SCOPED_TRACE(static_cast<int>(c.strings) * 10 + static_cast<int>(c.streams));
        const auto handler = detail::SecurityHandlerAccess::withKey(c.strings, c.streams, true, 4, Bytes(c.keyLength, 0x3c));
        const auto original = cosCast<CosDictionary>(parse(text));
        // Object number 12 and generation 1 enter the key under RC4 and AES-128, so decryption
        // further down has to be given the same pair.
        const auto first = cosCast<CosDictionary>(handler->encryptObjectGraph(original, 12, 1, neverKeep, {}));
        const auto second = cosCast<CosDictionary>(handler->encryptObjectGraph(original, 12, 1, neverKeep, {}));

        EXPECT_EQ(original->getAs<CosString>("Title")->byteText(), "A title");
        EXPECT_NE(first->getAs<CosString>("Title")->bytes(), Bytes(original->getAs<CosString>("Title")->bytes()));
        EXPECT_TRUE(first->getAs<CosString>("Hex")->isHex());
        // Items 1 and 2 are the name and the reference 5 0 R. The copy shares these very objects
        // with the original: neither holds a string of its own, and the reference is not followed.
        EXPECT_EQ(first->getAs<CosArray>("List")->at(1), original->getAs<CosArray>("List")->at(1));
        EXPECT_EQ(first->getAs<CosArray>("List")->at(2), original->getAs<CosArray>("List")->at(2));
        EXPECT_EQ(first->getAs<CosDictionary>("Sig")->get("Contents"), original->getAs<CosDictionary>("Sig")->get("Contents"));
        // AES puts a random IV in front of each string, so two copies of one text differ. RC4 has
        // no IV: the same key and text give the same bytes, and the check would fail.
        if (c.strings != PdfCipher::rc4) {
            EXPECT_NE(first->getAs<CosString>("Title")->bytes(), second->getAs<CosString>("Title")->bytes());
        }

        // Decrypting the copy in place gives the original back, signature bytes included.
        for (const auto& copy : { first, second }) {
            // Decryption changes the copy itself, so it has to come after the checks above that
            // look at encrypted bytes. The signature's /Contents is shared with the original and
            // must come through untouched.
            handler->decryptObjectGraph(*copy, 12, 1);
            EXPECT_EQ(copy->getAs<CosString>("Title")->byteText(), "A title");
            EXPECT_EQ(copy->getAs<CosString>("Hex")->bytes(), (Bytes { 1, 2 }));
            const auto list = copy->getAs<CosArray>("List");
            EXPECT_EQ(cosCast<CosString>(list->at(0))->byteText(), "one");
            EXPECT_EQ(cosCast<CosString>(cosCast<CosArray>(list->at(3))->at(0))->byteText(), "deep");
            EXPECT_EQ(copy->getAs<CosDictionary>("Sig")->getAs<CosString>("Contents")->bytes(), (Bytes { 0xDE, 0xAD, 0xBE, 0xEF }));
            EXPECT_EQ(copy->getAs<CosDictionary>("Sig")->getAs<CosString>("Name")->byteText(), "signer");
        }

        // A stream made in memory is encrypted and gets its new /Length; its string too.
        const Bytes payload(100, 'p');
        const auto stream = std::make_shared<CosStream>(cosCast<CosDictionary>(parse("<< /Length 100 /Note (n) >>")), payload);
        const auto sealed = cosCast<CosStream>(handler->encryptObjectGraph(stream, 12, 1, neverKeep, {}));
        // RC4 keeps the 100 bytes. AES pads them to 112 and adds a 16-byte IV, giving 128, so a
        // /Length carried over from the original would cut the data short.
        EXPECT_EQ(sealed->dictionary()->getAs<CosInteger>("Length")->value(), static_cast<std::int64_t>(sealed->data().size()));
        EXPECT_EQ(stream->dictionary()->getAs<CosInteger>("Length")->value(), 100);
        // Read back by a handler with an empty key cache, in the other order.
        const auto reader = detail::SecurityHandlerAccess::withKey(c.strings, c.streams, true, 4, Bytes(c.keyLength, 0x3c));
        EXPECT_EQ(reader->decryptStream(sealed->data().view(), 12, 1), payload);
        EXPECT_EQ(reader->decryptString(sealed->dictionary()->getAs<CosString>("Note")->bytes(), 12, 1), (Bytes { 'n' }));
        // A stream whose stored bytes are kept (read from the file) is written as stored.
        const auto kept = cosCast<CosStream>(handler->encryptObjectGraph(stream, 12, 1, [](const CosStream&) { return true; }, {}));
        // The same stream went through encryption above. Only the predicate's answer differs here,
        // and the payload comes out with its original 100 bytes.
        EXPECT_EQ(kept->data().toVector(), payload);
    }
}

} // namespace
} // namespace pdf
