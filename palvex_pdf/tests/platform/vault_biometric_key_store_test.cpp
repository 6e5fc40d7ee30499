// Guards the biometric key-store client against the host's own channel: a key of the wrong length
// never leaves the application, the answers map to their types (no answer is "no"), the host's
// failures arrive with the host's code, and every buffer that carried the key holds zeros once
// the call is done.
#include "support/test_support.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/platform/vault_biometric_key_store.h"
#include "support/fake_protected_key_store.h"
#include "vault_key_store_channel.h"

#include <channels/method_channel.h>

#include <algorithm>

namespace app {
namespace {

// Runs the client against the host's real channel handler, with a fake authenticator and a fake
// key store behind it. A call goes from the client through the in-process messenger to the host
// store and on to the fakes, whose items, counters and readStatus the tests read or set. The
// client reports its wiped buffers to an observer, and the fixture copies them for later checks.
// The last test swaps the fakes for the production host on the same channel.
const QString vaultId = QStringLiteral("0123456789abcdef0123456789abcdef");

class VaultBiometricKeyStoreTest : public ::testing::Test {
protected:
    VaultBiometricKeyStoreTest()
    {
        // The span is valid for the call alone, so the bytes are copied as they stand at that
        // moment; a buffer reported before its wipe would be recorded with the key in it.
        client.setWipeObserver([this](std::span<const std::uint8_t> bytes) { wiped.emplace_back(bytes.begin(), bytes.end()); });
    }

    // Also true when nothing was recorded, so a test that relies on a wipe having happened must
    // check the count too.
    [[nodiscard]] bool everyWipedBufferIsZeros() const
    {
        return std::all_of(wiped.begin(), wiped.end(), [](const std::vector<std::uint8_t>& bytes) {
            return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
        });
    }

    static SecureBytes keyOf(std::size_t size, std::uint8_t fill) { return SecureBytes(QByteArray(static_cast<qsizetype>(size), static_cast<char>(fill))); }

    channels::InProcessMessenger messenger;
    channels::MethodChannel hostChannel{messenger.host(), QString::fromUtf16(host::HostVaultBiometricKeyStore::channelName)};
    std::shared_ptr<host::FakeAuthenticator> authenticator = std::make_shared<host::FakeAuthenticator>();
    std::shared_ptr<host::FakeKeyStore> keys = std::make_shared<host::FakeKeyStore>();
    // Held by pointer so that a test can take it off the channel before building another host
    // there.
    std::unique_ptr<host::HostVaultBiometricKeyStore> store = std::make_unique<host::HostVaultBiometricKeyStore>(hostChannel, authenticator, keys);
    VaultBiometricKeyStore client{messenger.application()};
    std::vector<std::vector<std::uint8_t>> wiped;
};

TEST_F(VaultBiometricKeyStoreTest, AKeyOfAnotherLengthNeverLeavesTheApplication)
{
    // 31 and 33 sit on either side of the required 32, and 0 covers an empty key.
    for (const std::size_t size : {std::size_t{0}, std::size_t{31}, std::size_t{33}}) {
        SCOPED_TRACE(size);
        try {
            testing::run(client.enable(vaultId, keyOf(size, 7)));
            ADD_FAILURE() << "enabled with a key of " << size << " bytes";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.name(), QStringLiteral("key.length"));
            EXPECT_STREQ(e.what(), "Debe ser 32 bytes.");
            EXPECT_EQ(e.value(), QString::number(size));
        }
    }
    EXPECT_EQ(keys->calls, 0);
}

TEST_F(VaultBiometricKeyStoreTest, TheKeyTravelsBothWaysAndEveryBufferIsWipedAfter)
{
    EXPECT_TRUE(testing::run(client.isAvailable()));
    EXPECT_EQ(testing::run(client.type()), VaultBiometricType::touchId);
    EXPECT_FALSE(testing::run(client.isEnabled(vaultId)));
    EXPECT_EQ(testing::run(client.read(vaultId)), std::nullopt) << "no item: no key and no prompt";
    EXPECT_EQ(keys->shownPrompts, 0);

    const SecureBytes key = keyOf(32, 0x5a);
    client.setLanguageCode(QStringLiteral("pt"));
    testing::run(client.enable(vaultId, key));
    EXPECT_EQ(keys->items.value(vaultId), QByteArray(32, '\x5a'));
    EXPECT_EQ(key, keyOf(32, 0x5a)) << "the caller's key stays the caller's to wipe";
    EXPECT_TRUE(testing::run(client.isEnabled(vaultId)));
    const std::optional<SecureBytes> read = testing::run(client.read(vaultId));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, key);

    // The earlier read that found no item adds nothing here, as no key came back to wipe.
    EXPECT_EQ(wiped.size(), 2U) << "the argument of enable and the answer of read";
    EXPECT_TRUE(everyWipedBufferIsZeros());
    for (const auto& buffer : wiped) {
        EXPECT_EQ(buffer.size(), 32U);
    }

    testing::run(client.disable(vaultId));
    EXPECT_FALSE(testing::run(client.isEnabled(vaultId)));
}

TEST_F(VaultBiometricKeyStoreTest, HostFailuresArriveWithTheHostsCode)
{
    // The cases share this fixture and run in order: the stored key is what makes the second
    // enable fail and gives the two reads an item to find.
    testing::run(client.enable(vaultId, keyOf(32, 1)));
    const struct {
        const char* what;
        // The lambdas are coroutines that reach their captures through the closure, so the closure
        // must live until the task ends; the table keeps it alive while run() waits.
        std::function<QCoro::Task<>()> call;
        QString code;
    } cases[] = {
        {"a second enable",
         [this]() -> QCoro::Task<> {
             const SecureBytes other = keyOf(32, 2);
             QCoro::Task<> enabling = client.enable(vaultId, other);
             co_await std::move(enabling);
         },
         QStringLiteral("biometric_already_enabled")},
        {"a cancelled prompt",
         [this]() -> QCoro::Task<> {
             // Stays set after this case; the next one overwrites it before reading.
             keys->readStatus = host::KeyStoreStatus::userCancelled;
             QCoro::Task<std::optional<SecureBytes>> reading = client.read(vaultId);
             (void)co_await std::move(reading);
         },
         QStringLiteral("biometric_cancelled")},
        {"a failed read",
         [this]() -> QCoro::Task<> {
             keys->readStatus = host::KeyStoreStatus::failed;
             QCoro::Task<std::optional<SecureBytes>> reading = client.read(vaultId);
             (void)co_await std::move(reading);
         },
         QStringLiteral("biometric_read_failed")},
        {"a malformed vault id",
         [this]() -> QCoro::Task<> {
             // The letters a to f turn into capitals, which the host rejects as malformed although
             // the length is right.
             QCoro::Task<bool> asking = client.isEnabled(vaultId.toUpper());
             (void)co_await std::move(asking);
         },
         QStringLiteral("invalid_arguments")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            testing::run(c.call());
            ADD_FAILURE() << "no failure";
        } catch (const channels::PlatformException& e) {
            EXPECT_EQ(e.code(), c.code);
        }
    }
    // Still filled with 1, not 2: the refused second enable did not replace the stored key.
    EXPECT_EQ(keys->items.value(vaultId), QByteArray(32, '\x01'));
    EXPECT_TRUE(everyWipedBufferIsZeros());
}

TEST_F(VaultBiometricKeyStoreTest, ThisBuildOffersNothing)
{
    // Both hosts use hostChannel, so the one with fakes is gone before the production one is built
    // on it.
    store.reset();
    const host::HostVaultBiometricKeyStore production(hostChannel);
    EXPECT_FALSE(testing::run(client.isAvailable()));
    EXPECT_EQ(testing::run(client.type()), std::nullopt);
    EXPECT_FALSE(testing::run(client.isEnabled(vaultId)));
}

} // namespace
} // namespace app
