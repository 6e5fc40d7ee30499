// Guards the vault key store channel: arguments are checked before the store is touched, every
// call gets exactly one answer (also when a read and its time-out finish together), a pending
// prompt holds up nothing else, a key that arrives too late is wiped, and this build offers no
// biometric unlock at all.
#include "vault_key_store_channel.h"

#include "support/fake_protected_key_store.h"

#include <channels/method_channel.h>

#include "support/run_task.h"

#include <QCoreApplication>
#include <QMap>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace host {
namespace {

using channels::EncodableMap;
using channels::EncodableValue;

// 32 lower-case hex digits, the form the channel accepts; the malformed cases cut it to 31 or
// stretch it to 33.
const QString vaultId = QStringLiteral("0123456789abcdef0123456789abcdef");

// What the application side received: a value, or an error code and message.
struct Outcome {
    QString code;
    QString message;
    EncodableValue value;
};

class KeyStoreChannelTest : public ::testing::Test {
protected:
    // Declared first because both channels are built on its two ends; members are destroyed in
    // reverse, so it also outlives them.
    channels::InProcessMessenger messenger;
    channels::MethodChannel hostChannel{messenger.host(), QString::fromUtf16(HostVaultBiometricKeyStore::channelName)};
    channels::MethodChannel application{messenger.application(), QString::fromUtf16(HostVaultBiometricKeyStore::channelName)};
    std::shared_ptr<FakeAuthenticator> authenticator = std::make_shared<FakeAuthenticator>();
    std::shared_ptr<FakeKeyStore> keys = std::make_shared<FakeKeyStore>();
    // Held by pointer so that a test can destroy it while both channels live on.
    std::unique_ptr<HostVaultBiometricKeyStore> store = std::make_unique<HostVaultBiometricKeyStore>(hostChannel, authenticator, keys);

    // The method and arguments are taken by value because they must live in the coroutine frame
    // across the wait; the channel is only referenced and has to outlive the task.
    static QCoro::Task<Outcome> callTask(const channels::MethodChannel& channel, QString method, EncodableValue arguments)
    {
        Outcome outcome;
        try {
            // Awaited in a statement of its own: GCC 12 mishandles temporaries around a co_await
            // inside an aggregate initialiser.
            EncodableValue value = co_await channel.invokeMethod(std::move(method), std::move(arguments));
            outcome.value = std::move(value);
            co_return outcome;
        } catch (const channels::PlatformException& e) {
            co_return Outcome{e.code(), e.message().value_or(QString()), {}};
        } catch (const channels::MissingPluginException&) {
            // A method nobody handles has no error code of its own, so it gets one here and tests
            // can compare it like the rest.
            co_return Outcome{QStringLiteral("notImplemented"), {}, {}};
        }
    }
    Outcome call(const QString& method, EncodableValue arguments = {}) { return app::testing::run(callTask(application, method, std::move(arguments))); }

    static EncodableValue withVault(const QString& id = vaultId) { return EncodableValue(EncodableMap{{EncodableValue(QStringLiteral("vaultId")), EncodableValue(id)}}); }
    // The key is an arbitrary value, not bytes, so that a test can also send one of the wrong
    // type.
    static EncodableValue enabling(EncodableValue key, const QString& id = vaultId)
    {
        return EncodableValue(EncodableMap{{EncodableValue(QStringLiteral("vaultId")), EncodableValue(id)},
                                           {EncodableValue(QStringLiteral("key")), std::move(key)},
                                           {EncodableValue(QStringLiteral("languageCode")), EncodableValue(QStringLiteral("en"))}});
    }
    // Different fill bytes tell two keys of equal length apart.
    static EncodableValue keyOf(std::size_t size, std::uint8_t fill = 7) { return EncodableValue(channels::Uint8List(size, fill)); }
};

// Each case breaks one rule of the arguments and must get the same code and message, whichever
// method it is sent to.
TEST_F(KeyStoreChannelTest, MalformedArgumentsNeverReachTheStore)
{
    const struct {
        const char* what;
        QString method;
        EncodableValue arguments;
    } cases[] = {
        {"upper-case hex", QStringLiteral("isEnabled"), withVault(QStringLiteral("0123456789ABCDEF0123456789abcdef"))},
        {"31 characters", QStringLiteral("read"), withVault(vaultId.left(31))},
        {"33 characters", QStringLiteral("disable"), withVault(vaultId + QLatin1Char('0'))},
        {"a 31-byte key", QStringLiteral("enable"), enabling(keyOf(31))},
        {"the key as text", QStringLiteral("enable"), enabling(EncodableValue(QString(32, QLatin1Char('k'))))},
        {"arguments not a map", QStringLiteral("isEnabled"), EncodableValue(vaultId)},
        {"no arguments", QStringLiteral("enable"), EncodableValue()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = call(c.method, c.arguments);
        EXPECT_EQ(outcome.code, QStringLiteral("invalid_arguments"));
        EXPECT_EQ(outcome.message, QStringLiteral("Datos de Bóveda no válidos."));
    }
    // The fake counts add, exists, read and remove alike, so zero shows that all seven calls were
    // refused before any of them.
    EXPECT_EQ(keys->calls, 0);
    // Valid arguments do not help an unknown method, and method names are matched by case:
    // "IsAvailable" is not "isAvailable".
    EXPECT_EQ(call(QStringLiteral("unlock"), withVault()).code, QStringLiteral("notImplemented"));
    EXPECT_EQ(call(QStringLiteral("IsAvailable")).code, QStringLiteral("notImplemented"));
}

// The steps build on each other: disable with nothing stored, enable, a refused second enable,
// read, then disable with an item present.
TEST_F(KeyStoreChannelTest, EnableKeepsTheFirstKeyAndDisableToleratesNoItem)
{
    EXPECT_EQ(call(QStringLiteral("isAvailable")).value, EncodableValue(true));
    EXPECT_EQ(call(QStringLiteral("type")).value, EncodableValue(QStringLiteral("touchId")));
    // The fake answers itemNotFound here, yet the caller sees no error: the wanted state is
    // already reached.
    EXPECT_EQ(call(QStringLiteral("disable"), withVault()).code, QString());
    EXPECT_EQ(call(QStringLiteral("enable"), enabling(keyOf(32, 1))).code, QString());
    const Outcome second = call(QStringLiteral("enable"), enabling(keyOf(32, 2)));
    EXPECT_EQ(second.code, QStringLiteral("biometric_already_enabled"));
    EXPECT_EQ(second.message, QStringLiteral("Touch ID ya está activado para esta Bóveda."));
    // Looks into the store itself: 32 bytes of 1 mean the refused key, filled with 2, replaced
    // nothing.
    EXPECT_EQ(keys->items.value(vaultId), QByteArray(32, '\x01'));
    EXPECT_EQ(call(QStringLiteral("isEnabled"), withVault()).value, EncodableValue(true));
    EXPECT_EQ(call(QStringLiteral("read"), withVault()).value, keyOf(32, 1));
    EXPECT_EQ(call(QStringLiteral("disable"), withVault()).code, QString());
    EXPECT_EQ(call(QStringLiteral("isEnabled"), withVault()).value, EncodableValue(false));
}

// Sets the fake's answer to a read and checks what the application is told, from a missing item
// through to a store that may not show its item.
TEST_F(KeyStoreChannelTest, ReadOutcomesMapToTheirAnswers)
{
    // A missing item is an empty value and not an error, so the caller can tell it from a failed
    // read.
    EXPECT_EQ(call(QStringLiteral("read"), withVault()).value, EncodableValue());
    EXPECT_EQ(keys->shownPrompts, 0) << "no item, no prompt";

    // Put in directly, so the reads below do not depend on enable working.
    keys->items.insert(vaultId, QByteArray(32, 'k'));
    // An unset status means success and unset bytes mean the stored key. The third case is
    // therefore a successful read of 31 bytes, refused for its length alone, with a message that
    // differs from that of a failed read.
    const struct {
        std::optional<KeyStoreStatus> status;
        std::optional<QByteArray> bytes;
        QString code;
        QString message;
    } cases[] = {
        {KeyStoreStatus::userCancelled, {}, QStringLiteral("biometric_cancelled"), QStringLiteral("Touch ID se canceló. Podés entrar con tu PIN.")},
        {KeyStoreStatus::authenticationFailed, {}, QStringLiteral("biometric_cancelled"), QStringLiteral("Touch ID se canceló. Podés entrar con tu PIN.")},
        {std::nullopt, QByteArray(31, 'k'), QStringLiteral("biometric_read_failed"), QStringLiteral("No se pudo leer la clave protegida. Entrá con tu PIN.")},
        {KeyStoreStatus::failed, {}, QStringLiteral("biometric_read_failed"), QStringLiteral("Touch ID no pudo abrir la Bóveda. Entrá con tu PIN.")},
    };
    for (const auto& c : cases) {
        // Both are set on every round, so nothing carries over from the case before.
        keys->readStatus = c.status;
        keys->readBytes = c.bytes;
        const Outcome outcome = call(QStringLiteral("read"), withVault());
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.message, c.message);
    }
    authenticator->usable = false;
    // The store says it may not interact, which still means that an item is there: isEnabled has
    // to answer true.
    keys->existsStatus = KeyStoreStatus::interactionNotAllowed;
    // The reads above have already raised the count, so the check compares with this value and not
    // with zero.
    const int prompts = keys->shownPrompts;
    EXPECT_EQ(call(QStringLiteral("isEnabled"), withVault()).value, EncodableValue(true));
    EXPECT_EQ(keys->shownPrompts, prompts);
}

// Plays the race by hand: the read is held, the time-out fires, and only then does the store
// deliver the key.
TEST_F(KeyStoreChannelTest, AReadPendingAtTheTimeOutGetsOneAnswerAndItsLateKeyIsWiped)
{
    keys->items.insert(vaultId, QByteArray(32, 'k'));
    keys->holdReads = true;
    std::function<void()> fireTimeout;
    // Keeps the callback instead of starting a timer, so the test decides when time runs out and
    // needs no real delay.
    store->setTimeoutScheduler([&fireTimeout](std::function<void()> onTimeout) {
        fireTimeout = std::move(onTimeout);
        return [] {};
    });
    std::vector<std::vector<std::uint8_t>> dropped;
    // The observer writes the list while the wait below polls it, so both take this mutex.
    std::mutex droppedMutex;
    store->setDroppedKeyObserver([&](std::span<const std::uint8_t> bytes) {
        const std::lock_guard lock(droppedMutex);
        dropped.emplace_back(bytes.begin(), bytes.end());
    });

    int answers = 0;
    Outcome outcome;
    auto reading = [&]() -> QCoro::Task<> {
        outcome = co_await callTask(application, QStringLiteral("read"), withVault());
        ++answers;
    }();
    // The fake raises this count just before it waits, so 1 means the read has found its item and
    // is held.
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys->shownPrompts == 1; }, 60'000));
    // Another method is not held up by the pending prompt.
    EXPECT_EQ(call(QStringLiteral("isEnabled"), withVault()).value, EncodableValue(true));
    EXPECT_EQ(answers, 0);

    fireTimeout();
    // The answer has to come while the store is still blocked, since release() is not called until
    // later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers == 1; }, 60'000));
    EXPECT_EQ(outcome.code, QStringLiteral("biometric_timeout"));
    EXPECT_EQ(outcome.message, QStringLiteral("Touch ID tardó demasiado. Entrá con tu PIN."));
    // The time-out also has to cancel the prompt, or it would stay up after the caller was
    // answered.
    EXPECT_TRUE(authenticator->prompts.front()->cancelled);

    keys->release();
    // The held read now returns its key with nobody left to receive it, and the observer reports
    // how that key was dropped.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::lock_guard lock(droppedMutex);
            return dropped.size() == 1;
        }, 60'000));
    // The stored key was 32 times 'k'; 32 zeros show that it was overwritten before the observer
    // saw it.
    EXPECT_EQ(dropped.front(), std::vector<std::uint8_t>(32, 0));
    // Leaves the event loop time to deliver a second answer, which would raise the count to 2.
    QTest::qWait(50);
    EXPECT_EQ(answers, 1);
}

TEST_F(KeyStoreChannelTest, ACallAfterTheStoreIsGoneIsAnsweredUnavailable)
{
    // Only the store goes; the host channel remains, and a call on it must still be answered, with
    // an error other than notImplemented.
    store.reset();
    const Outcome outcome = call(QStringLiteral("isAvailable"));
    EXPECT_EQ(outcome.code, QStringLiteral("biometric_unavailable"));
    EXPECT_EQ(outcome.message, QStringLiteral("Touch ID no está disponible."));
}

TEST_F(KeyStoreChannelTest, ThisBuildOffersNoBiometricUnlock)
{
    // The fixture's store has to go first, because the next one is built on the same host channel.
    store.reset();
    // Built without an authenticator or a key store, so the answers below are the defaults of this
    // build.
    HostVaultBiometricKeyStore production(hostChannel);
    EXPECT_EQ(call(QStringLiteral("isAvailable")).value, EncodableValue(false));
    EXPECT_EQ(call(QStringLiteral("type")).value, EncodableValue());
    EXPECT_EQ(call(QStringLiteral("isEnabled"), withVault()).value, EncodableValue(false));
    // The key has the right length, so the refusal is about availability and not about the
    // arguments.
    const Outcome enable = call(QStringLiteral("enable"), enabling(keyOf(32)));
    EXPECT_EQ(enable.code, QStringLiteral("biometric_unavailable"));
    EXPECT_EQ(enable.message, QStringLiteral("Configurá Touch ID en este equipo para activarlo."));
    const Outcome read = call(QStringLiteral("read"), withVault());
    EXPECT_EQ(read.code, QStringLiteral("biometric_unavailable"));
    EXPECT_EQ(read.message, QStringLiteral("Touch ID no está disponible. Entrá con tu PIN."));
    // Turning off what was never on succeeds here too, as it does with the fake store.
    EXPECT_EQ(call(QStringLiteral("disable"), withVault()).code, QString());
    EXPECT_EQ(HostVaultBiometricKeyStore::promptReason(QStringLiteral("pt")), QStringLiteral("Desbloqueie seu Cofre do PDF VELMORA"));
    // Upper-case "EN" gets the Spanish text, not an English one.
    EXPECT_EQ(HostVaultBiometricKeyStore::promptReason(QStringLiteral("EN")), QStringLiteral("Desbloqueá tu Bóveda de PDF VELMORA"));
}

} // namespace
} // namespace host
