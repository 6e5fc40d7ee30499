// Guards the account's key envelopes: every device must seal and open the same bytes (known
// answers from an independent implementation), an envelope must open only for its credential,
// owner and vault, and every refusal must happen before any decryption with its fixed text,
// leaving no plaintext or key behind.
#include "palvex_pdf/core/aes256_gcm.h"
#include "palvex_pdf/core/hkdf_sha256.h"
#include "palvex_pdf/vault/vault_labels.h"
#include "palvex_pdf/vault_sync/account_vault_envelope.h"
#include "support/test_support.h"
#include "vault_sync/account_vault_test_ids.h"
#include "vault/vault_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace app {
namespace {

using testing::accountOwner;
using testing::accountVault;

using testing::failureOfTask;
using testing::hexOf;
using testing::ScriptedRandom;

// Drives the envelope codec through seal and open with one fixed record and rotation secret. The
// golden envelope serves both as a known answer and as the base that the refusal cases alter one
// key at a time. Malformed input must end in a format error with a fixed text, while a well-formed
// envelope with the wrong owner, vault, credential or bytes must end in an authentication error.
// The wipe log tells the stages apart: its number of buffers shows whether a plaintext was built
// or a key derived before the call ended.
const QString record = QStringLiteral(R"({"vaultId":"0123456789abcdef0123456789abcdef","pinFormat":"digits6"})");
// 64 lower-case hex digits, standing for 32 bytes. The refusal cases use it in upper case and cut
// to 63 digits.
const QString rotationSecret = QStringLiteral("c0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0de");

// Sealed by an independent AES-GCM and HKDF with the random bytes 00, 01, ... 2b drawn as salt,
// nonce and id, in that order.
const char goldenEnvelope[] =
    R"({"version":1,"id":"1c1d1e1f202122232425262728292a2b","salt":"AAECAwQFBgcICQoLDA0ODw==","ciphertext":"EBESExQVFhcYGRobmt7Gjpv3qbSey0/sKZHxCbQrR/wSsmgJ7pwCslIQEDzIvMgAzQeYaQw0dpNowo8EeaPa4V4Qmv0DaYj0yQGuCmwaQlBY/n9b25UbsJSoPlmA75x4y4LBo0fZ2cvrQMXnaStzQSTkwlwBCoDQ5W+W/bo5e3VLJ6dNAug/qkxLHpEqCE5IKXB7qXO3FFmRN1iWDgf61bSQKoHbdUjH1iRntJorQyxHJeWCr58OdPcsB9iX/QQReaDOgrcvriwKbfXErzWChwDmDnml"})";

// 32 bytes is the one size the codec takes; 31 and 33 are refused further down.
SecureBytes credentialOf(std::uint8_t fill) { return SecureBytes(QByteArray(32, static_cast<char>(fill))); }

// Parsed anew on each call, so a test may change its copy freely.
OrderedJson golden() { return parseStrictJson(goldenEnvelope); }

// Two overloads are needed because seal yields the envelope's JSON and open yields the payload, so
// their task types differ.
QString formatErrorOf(QCoro::Task<OrderedJson> task) { return failureOfTask<FormatException>(std::move(task)).message(); }
QString formatErrorOf(QCoro::Task<AccountVaultEnvelopePayload> task) { return failureOfTask<FormatException>(std::move(task)).message(); }

// Records every buffer the codec hands to its wipe hook.
struct WipeLog {
    // Copies in the order of the calls. The span handed over need not stay valid after the call,
    // and the size checks rely on the first entry being the plaintext.
    std::vector<std::vector<std::uint8_t>> buffers;
    // The returned function holds a pointer to this log, so the log must outlive the codec that
    // was given it.
    account_vault_identity::WipeObserver observer()
    {
        return [this](std::span<const std::uint8_t> bytes) { buffers.emplace_back(bytes.begin(), bytes.end()); };
    }
    // Also true for an empty log, which is why the tests check the number of buffers beside it.
    [[nodiscard]] bool allZero() const
    {
        return std::all_of(buffers.begin(), buffers.end(), [](const auto& b) { return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; }); });
    }
};

TEST(AccountVaultEnvelope, LabelAndKeyDerivationKeepTheirKnownAnswers)
{
    EXPECT_EQ(vault_labels::envelope, "pdf-velmora/vault/envelope/v1:");
    // The length counts the closing colon, which separates the label from the owner in the
    // authenticated data.
    EXPECT_EQ(vault_labels::envelope.size(), 30U);
    const SecureBytes salt = testing::secureFromHex("000102030405060708090a0b0c0d0e0f");
    // The credential is the input key and the 32 bytes asked for are the AES-256 key. The salt is
    // the golden envelope's, 00 to 0f.
    EXPECT_EQ(hexOf(hkdfSha256(credentialOf(0x11).span(), salt.span(), AccountVaultEnvelopeCodec::keyInfo, 32)),
              QStringLiteral("6dd5c271e1d0dc2c44c2669d06b446fceb32c9652e7a53fd7a64fc2e377a16e3"));
    // A hash of the 32 bytes, not of the 64 characters.
    EXPECT_EQ(AccountVaultEnvelopeCodec::rotationSecretHash(QString(64, QLatin1Char('0'))),
              QStringLiteral("66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925"));
}

TEST(AccountVaultEnvelope, GoldenEnvelopeKeepsItsBytesAndOpens)
{
    ScriptedRandom random;
    QByteArray counting;
    // 44 bytes are 16 of salt (00 to 0f), 12 of nonce (10 to 1b) and 16 of id (1c to 2b). Drawing
    // them in another order would change all three fields of the golden envelope.
    for (int i = 0; i < 44; ++i) {
        counting.append(static_cast<char>(i));
    }
    random.queue(counting);
    WipeLog wipes;
    const AccountVaultEnvelopeCodec codec({random.source(), wipes.observer()});
    const SecureBytes credential = credentialOf(0x11);

    const OrderedJson sealed = testing::run(codec.seal(accountOwner, record, rotationSecret, credential, accountVault));
    // Compared as text, so the order of the keys and the absence of blanks are fixed as well as
    // the values.
    EXPECT_EQ(toJsonText(sealed), QByteArray(goldenEnvelope));
    // The plaintext and the key were both zeroed before the call returned.
    ASSERT_EQ(wipes.buffers.size(), 2U);
    EXPECT_TRUE(wipes.allZero());

    const AccountVaultEnvelopePayload payload = testing::run(codec.open(golden(), accountOwner, credential, accountVault));
    EXPECT_EQ(payload, (AccountVaultEnvelopePayload{record, rotationSecret}));
    // The log was not cleared: two buffers from sealing and two more from opening.
    EXPECT_EQ(wipes.buffers.size(), 4U);
    EXPECT_TRUE(wipes.allZero());
}

TEST(AccountVaultEnvelope, FreshSealsDifferAndOpenOnlyForTheirOwnerVaultAndCredential)
{
    const AccountVaultEnvelopeCodec codec;
    const SecureBytes credential = credentialOf(0x42);
    const QString secret = codec.generateRotationSecret();
    EXPECT_NE(secret, codec.generateRotationSecret());
    const OrderedJson first = testing::run(codec.seal(accountOwner, record, secret, credential, accountVault));
    const OrderedJson second = testing::run(codec.seal(accountOwner, record, secret, credential, accountVault));
    for (const char* key : {"id", "salt", "ciphertext"}) {
        EXPECT_NE(first[key], second[key]) << key;
    }
    const QByteArray firstSealed = QByteArray::fromBase64(QByteArray::fromStdString(first["ciphertext"].get<std::string>()));
    const QByteArray secondSealed = QByteArray::fromBase64(QByteArray::fromStdString(second["ciphertext"].get<std::string>()));
    // The ciphertext field begins with the 12-byte nonce. It is compared on its own because a new
    // salt already gives a new key, so the ciphertexts would differ even if the nonce repeated.
    EXPECT_NE(firstSealed.first(12), secondSealed.first(12));
    for (const OrderedJson& envelope : {first, second}) {
        EXPECT_EQ(testing::run(codec.open(envelope, accountOwner, credential, accountVault)), (AccountVaultEnvelopePayload{record, secret}));
    }

    // Moved to another owner's or vault's row, opened with another credential, or changed.
    const QString otherOwner = QStringLiteral("5f0c2d9e-7b1a-4c3e-9d2f-0a1b2c3d4e50");
    const QString otherVault = QStringLiteral("0123456789abcdef0123456789abcde0");
    OrderedJson changed = first;
    QByteArray flipped = firstSealed;
    // Byte 20 lies beyond the 12 of the nonce, inside the encrypted payload. Encoding the result
    // again keeps the base64 valid, so only the tag can catch the flipped bit.
    flipped[20] = static_cast<char>(flipped[20] ^ 0x01);
    changed["ciphertext"] = flipped.toBase64().toStdString();
    // Owner and vault are part of the authenticated data, so a mismatch breaks the tag although
    // the key is right. In the third call the credential derives another key instead.
    failureOfTask<CipherAuthenticationException>(codec.open(first, otherOwner, credential, accountVault));
    failureOfTask<CipherAuthenticationException>(codec.open(first, accountOwner, credential, otherVault));
    failureOfTask<CipherAuthenticationException>(codec.open(first, accountOwner, credentialOf(0x43), accountVault));
    failureOfTask<CipherAuthenticationException>(codec.open(changed, accountOwner, credential, accountVault));
}

TEST(AccountVaultEnvelope, DevicePairingEnvelopesAndUnknownKeysOpenAlike)
{
    const AccountVaultEnvelopeCodec codec;
    OrderedJson envelope = golden();
    // Both keys are added after sealing, and the envelope must still open: extra keys are neither
    // refused nor covered by the tag.
    envelope["recoveryMode"] = AccountVaultEnvelopeCodec::devicePairingMode;
    envelope["note"] = "kept by a newer device";
    EXPECT_EQ(testing::run(codec.open(envelope, accountOwner, credentialOf(0x11), accountVault)).record, record);
}

TEST(AccountVaultEnvelope, PlaintextUpTo4096BytesSealsAndALargerOneIsWipedAndRefused)
{
    // {"version":1,"record":"…","rotationSecret":"<64>"} around the record: 109 bytes of frame.
    const qsizetype frame = 109;
    WipeLog wipes;
    const AccountVaultEnvelopeCodec codec({{}, wipes.observer()});
    const SecureBytes credential = credentialOf(0x11);
    // 3,987 letters. Each takes one byte in the JSON and needs no escape, so frame and record make
    // exactly 4,096 bytes.
    const QString fits(4096 - frame, QLatin1Char('r'));
    const OrderedJson sealed = testing::run(codec.seal(accountOwner, fits, rotationSecret, credential, accountVault));
    EXPECT_EQ(testing::run(codec.open(sealed, accountOwner, credential, accountVault)).record, fits);
    // The plaintext is the first buffer wiped, so its size here is the whole payload's.
    EXPECT_EQ(wipes.buffers.front().size(), 4096U);

    // Cleared so that the next count covers the refused call alone.
    wipes.buffers.clear();
    EXPECT_EQ(formatErrorOf(codec.seal(accountOwner, fits + QLatin1Char('r'), rotationSecret, credential, accountVault)),
              QStringLiteral("Invalid portable Vault record size."));
    // One buffer instead of two: the plaintext had to be built to be measured, but the call ended
    // before there was a key to wipe.
    ASSERT_EQ(wipes.buffers.size(), 1U);
    EXPECT_EQ(wipes.buffers.front().size(), 4097U);
    EXPECT_TRUE(wipes.allZero());
}

TEST(AccountVaultEnvelope, EveryRefusalHasItsTextAndComesBeforeDecryption)
{
    // One log serves the whole test and is not cleared, so the check for an empty log below covers
    // the refused seals as well as the refused opens.
    WipeLog wipes;
    const AccountVaultEnvelopeCodec codec({{}, wipes.observer()});
    const SecureBytes credential = credentialOf(0x11);
    const QString identity = QStringLiteral("Invalid Vault identity.");
    const QString badCredential = QStringLiteral("Invalid Vault credential.");
    const QString badSecret = QStringLiteral("Invalid Vault rotation secret.");
    const QString badEnvelope = QStringLiteral("Invalid Vault envelope.");

    // Only the first group is in upper case, and the vault below is mixed too. One form is
    // required because both ids enter the authenticated data as text, where a different case would
    // be different bytes.
    const QString upperOwner = QStringLiteral("5F0C2D9E-7b1a-4c3e-9d2f-0a1b2c3d4e5f");
    const QString upperVault = QStringLiteral("0123456789ABCDEF0123456789abcdef");
    struct SealCase {
        QString owner, vault, secret;
        qsizetype credentialSize;
        QString message;
    };
    const SealCase sealCases[] = {
        {upperOwner, accountVault, rotationSecret, 32, identity},
        {accountOwner, upperVault, rotationSecret, 32, identity},
        {QStringLiteral("5f77a076d9365291c9b7728c164fd830"), accountVault, rotationSecret, 32, identity},
        {accountOwner, accountVault.left(31), rotationSecret, 32, identity},
        {accountOwner, accountVault, rotationSecret, 31, badCredential},
        {accountOwner, accountVault, rotationSecret, 33, badCredential},
        {accountOwner, accountVault, rotationSecret.toUpper(), 32, badSecret},
        {accountOwner, accountVault, rotationSecret.left(63), 32, badSecret},
    };
    for (const SealCase& c : sealCases) {
        SCOPED_TRACE(c.message.toStdString() + " " + c.owner.toStdString() + " " + c.vault.toStdString());
        // Filled with the golden credential's byte, so in the identity cases the credential is
        // right and cannot be the reason for the refusal.
        const SecureBytes given(QByteArray(c.credentialSize, 0x11));
        EXPECT_EQ(formatErrorOf(codec.seal(c.owner, record, c.secret, given, c.vault)), c.message);
        // Opening takes no rotation secret, so those cases concern sealing only. The others must
        // be refused with the same text in both directions.
        if (c.message != badSecret) {
            EXPECT_EQ(formatErrorOf(codec.open(golden(), c.owner, given, c.vault)), c.message);
        }
    }
    EXPECT_THROW((void)AccountVaultEnvelopeCodec::rotationSecretHash(rotationSecret.toUpper()), FormatException);

    // Replaces the key if the envelope has it and adds it otherwise, as the padding case needs.
    const auto with = [](const char* key, OrderedJson value) {
        OrderedJson envelope = golden();
        envelope[key] = std::move(value);
        return envelope;
    };
    const auto without = [](const char* key) {
        OrderedJson envelope = golden();
        envelope.erase(key);
        return envelope;
    };
    // Nonce and tag only: 28 bytes, nothing to decrypt.
    const std::string nonceAndTag = QByteArray(28, 'n').toBase64().toStdString();
    // 4,124 bytes are 12 of nonce, 4,096 of the largest plaintext and 16 of tag. One byte more
    // must be refused by size alone.
    const std::string largest = QByteArray(4124, 'c').toBase64().toStdString();
    const std::string tooLarge = QByteArray(4125, 'c').toBase64().toStdString();
    // Identity and credential are right throughout, so only the envelope can be at fault. In the
    // last case the padding value alone has 8,192 characters, and the rest of the JSON carries the
    // text over the limit.
    const struct {
        const char* name;
        OrderedJson envelope;
    } envelopeCases[] = {
        {"not an object", OrderedJson::array()},
        {"version 2", with("version", 2)},
        {"version 1.0", with("version", 1.0)},
        {"version text", with("version", "1")},
        {"no version", without("version")},
        {"upper-case id", with("id", "1C1D1E1F202122232425262728292A2B")},
        {"short id", with("id", "1c1d1e1f202122232425262728292a2")},
        {"no salt", without("salt")},
        {"salt not text", with("salt", 16)},
        {"no ciphertext", without("ciphertext")},
        {"salt of 15 bytes", with("salt", "AAECAwQFBgcICQoLDA0O")},
        {"salt without padding", with("salt", "AAECAwQFBgcICQoLDA0ODw")},
        {"salt in the url alphabet", with("salt", "AAECAwQFBgcICQoLDA0O_w==")},
        {"ciphertext with a space", with("ciphertext", "EBES ExQV")},
        {"ciphertext of 28 bytes", with("ciphertext", nonceAndTag)},
        {"ciphertext of 4,125 bytes", with("ciphertext", tooLarge)},
        {"more than 8,192 characters", with("padding", std::string(8192, 'p'))},
    };
    for (const auto& c : envelopeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatErrorOf(codec.open(c.envelope, accountOwner, credential, accountVault)), badEnvelope);
    }
    // Nothing was derived or decrypted for any of them.
    EXPECT_TRUE(wipes.buffers.empty());
    // An envelope of exactly 8,192 characters (unknown keys count too) still opens.
    const qsizetype goldenLength = toJsonText(golden()).size();
    // The 13 are the characters that adding the key costs besides its value: a comma, "padding" in
    // quotes, a colon and two quotes. With the golden text of 387 characters, the fill is 7,792.
    const std::string fill(static_cast<std::size_t>(8192 - goldenLength - 13), 'p');
    EXPECT_EQ(toJsonText(with("padding", fill)).size(), 8192);
    EXPECT_EQ(testing::run(codec.open(with("padding", fill), accountOwner, credential, accountVault)).record, record);
    // The largest ciphertext passes the checks and fails only at authentication.
    failureOfTask<CipherAuthenticationException>(codec.open(with("ciphertext", largest), accountOwner, credential, accountVault));
}

TEST(AccountVaultEnvelope, PayloadMustBeExactlyTheThreeKeys)
{
    const SecureBytes credential = credentialOf(0x11);
    const SecureBytes salt = testing::secureFromHex("000102030405060708090a0b0c0d0e0f");
    // Derived as the codec does it, from the salt that the golden envelope carries. The envelopes
    // built below keep that salt, so open arrives at the same key.
    const SecureBytes key = hkdfSha256(credential.span(), salt.span(), AccountVaultEnvelopeCodec::keyInfo, 32);
    // Label, owner, colon, vault. The label brings its own closing colon, so a separator is added
    // only between the two ids.
    const QByteArray aad = QByteArray(vault_labels::envelope.data(), static_cast<qsizetype>(vault_labels::envelope.size())) + accountOwner.toUtf8() + ':' + accountVault.toUtf8();
    // An envelope around any plaintext, sealed as another device would.
    const auto envelopeOf = [&](const QByteArray& plaintext) {
        // Laid out as the codec reads it: 12 bytes of nonce, the ciphertext, 16 bytes of tag. The
        // fill value remains only in the nonce, since sealing writes over the rest.
        QByteArray sealed(12 + plaintext.size() + 16, '\x07');
        // The nonce is read from the same buffer the output goes to. The array is not shared, so
        // asking for writable data does not move it and both pointers stay valid.
        aes256gcm::seal(key.span(), std::span(reinterpret_cast<const std::uint8_t*>(sealed.constData()), 12), aad,
                        std::span(reinterpret_cast<const std::uint8_t*>(plaintext.constData()), static_cast<std::size_t>(plaintext.size())),
                        std::span(reinterpret_cast<std::uint8_t*>(sealed.data()) + 12, static_cast<std::size_t>(plaintext.size()) + 16));
        OrderedJson envelope = golden();
        envelope["ciphertext"] = sealed.toBase64().toStdString();
        return envelope;
    };
    const QByteArray secret = rotationSecret.toLatin1();
    // All of these authenticate, so the refusal must come from reading the payload. Among them are
    // a missing key, one too many, a version that is not the integer 1, a key given twice and a
    // byte that is not valid UTF-8.
    const QByteArray refused[] = {
        "not json",
        "[1]",
        R"({"version":1,"record":"r"})",
        R"({"version":1,"record":"r","rotationSecret":")" + secret + R"(","extra":0})",
        R"({"version":2,"record":"r","rotationSecret":")" + secret + R"("})",
        R"({"version":1.0,"record":"r","rotationSecret":")" + secret + R"("})",
        R"({"version":1,"record":7,"rotationSecret":")" + secret + R"("})",
        R"({"version":1,"record":"r","rotationSecret":")" + secret.toUpper() + R"("})",
        R"({"version":1,"record":"r","rotationSecret":"r","record":"r"})",
        "{\"version\":1,\"record\":\"\xff\",\"rotationSecret\":\"" + secret + "\"}",
    };
    const AccountVaultEnvelopeCodec codec;
    for (const QByteArray& plaintext : refused) {
        SCOPED_TRACE(plaintext.toStdString());
        EXPECT_EQ(formatErrorOf(codec.open(envelopeOf(plaintext), accountOwner, credential, accountVault)), QStringLiteral("Invalid Vault envelope payload."));
    }
    // Keys in another order are still the three keys.
    const QByteArray reordered = R"({"rotationSecret":")" + secret + R"(","record":"r","version":1})";
    // The payload's keys are found by name, so a device that writes them in another order is still
    // understood.
    EXPECT_EQ(testing::run(codec.open(envelopeOf(reordered), accountOwner, credential, accountVault)), (AccountVaultEnvelopePayload{QStringLiteral("r"), rotationSecret}));
}

} // namespace
} // namespace app
