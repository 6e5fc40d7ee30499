// Guards the promise that no code path stores the vault's master key outside its wrapped device
// record: enabling the biometric unlock with this build's parts adds nothing to a real keyring.
#include "vault_key_store_channel.h"

#include <channels/method_channel.h>

#include "support/run_task.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace host {
namespace {

// The object paths of every item in the session's login keyring.
QByteArray keyringItems()
{
    // Reads the collection's Items property over the session bus. The reply stays raw text,
    // because callers only compare two readings and never parse the paths.
    QProcess query;
    query.start(QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply=literal"), QStringLiteral("--dest=org.freedesktop.secrets"),
                 QStringLiteral("/org/freedesktop/secrets/collection/login"), QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                 QStringLiteral("string:org.freedesktop.Secret.Collection"), QStringLiteral("string:Items")});
    query.waitForFinished(30000);
    return query.readAllStandardOutput();
}

// Output and error text are joined, so a match shows whichever stream carries it; --all lists
// every match instead of just the first.
QByteArray secretToolSearch(const QString& vaultId)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("user"), vaultId});
    tool.waitForFinished(30000);
    return tool.readAllStandardOutput() + tool.readAllStandardError();
}

TEST(VaultKeyStoreKeyring, EnablingStoresNothingInTheKeyring)
{
    // Both conditions are checked before anything queries a keyring, so an ordinary run without
    // the variable skips here.
    if (qEnvironmentVariable("VELMORA_SESSION_KEYRING") != QStringLiteral("1") || QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty()) {
        GTEST_SKIP() << "needs gnome-keyring and secret-tool through scripts/with-session-keyring (ctest runs it so)";
    }
    const QString vaultId = QStringLiteral("0123456789abcdef0123456789abcdef");
    channels::InProcessMessenger messenger;
    // Both ends share one messenger and one channel name, which lets the application's call reach
    // the store inside this process.
    channels::MethodChannel hostChannel(messenger.host(), QString::fromUtf16(HostVaultBiometricKeyStore::channelName));
    channels::MethodChannel application(messenger.application(), QString::fromUtf16(HostVaultBiometricKeyStore::channelName));
    HostVaultBiometricKeyStore store(hostChannel);

    // Taken before the enable call, so items already in the keyring don't count against the store.
    const QByteArray before = keyringItems();
    const channels::EncodableValue arguments(channels::EncodableMap{
        {channels::EncodableValue(QStringLiteral("vaultId")), channels::EncodableValue(vaultId)},
        {channels::EncodableValue(QStringLiteral("key")), channels::EncodableValue(channels::Uint8List(32, 9))}});
    // Enabling has to end in an error that reaches the caller; the checks below then show that the
    // failed attempt left nothing behind.
    EXPECT_THROW((void)app::testing::run(application.invokeMethod(QStringLiteral("enable"), arguments)), channels::PlatformException);
    // Catches a new item under any attributes, while the search below looks only for this vault
    // id.
    EXPECT_EQ(keyringItems(), before);
    EXPECT_FALSE(secretToolSearch(vaultId).contains("secret"));
}

} // namespace
} // namespace host
