// Guards the keyring items already on users' devices: values travel as bytes now, but an item
// written as text through QtKeychain (as every earlier version wrote it) must read back as its
// exact UTF-8 bytes, and what the store writes must read back through QtKeychain as the same text.
#include "palvex_pdf/account/keychain_secure_key_store.h"
#include "support/test_support.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>
#include <QStandardPaths>
#include <QUuid>

#include <gtest/gtest.h>

namespace app {
namespace {

QCoro::Task<> finish(QKeychain::Job& job, const QString& key)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    if (job.error() != QKeychain::NoError) {
        throw std::runtime_error(job.errorString().toStdString());
    }
}

QCoro::Task<> writeText(QString service, QString key, QString text)
{
    QKeychain::WritePasswordJob job(service);
    job.setTextData(text);
    co_await finish(job, key);
}

QCoro::Task<QString> readText(QString service, QString key)
{
    QKeychain::ReadPasswordJob job(service);
    co_await finish(job, key);
    co_return job.textData();
}

TEST(KeychainTextItemsKeyring, ItemsReadTheSameThroughTheTextPathAndTheByteStore)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) {
        GTEST_SKIP() << "gnome-keyring is not installed (scripts/install-deps installs it)";
    }
    ASSERT_EQ(qEnvironmentVariable("VELMORA_SESSION_KEYRING"), QStringLiteral("1"))
        << "run through scripts/with-session-keyring (ctest does)";
    // A service of its own, so nothing of the application's real items is ever touched.
    const QString service = QStringLiteral("pdf_velmora.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    KeychainSecureKeyStore store(service);

    const QString texts[] = {
        QStringLiteral("{\"version\":1,\"pepper\":\"QEFCQ0RFRkdISUpLTE1OTw==\",\"lockedUntil\":null}"),
        QStringLiteral("5f0c2d9e-7b1a-4c3e-9d2f-0a1b2c3d4e5f"),
        // Two- and three-byte characters and one outside the BMP (a surrogate pair in QString).
        QStringLiteral("ñandú – Bóveda \U0001F512 app-password"),
        QString(5000, QLatin1Char('x')),
    };
    int item = 0;
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(40).toStdString());
        const QString oldItem = QStringLiteral("old.%1").arg(item);
        const QString newItem = QStringLiteral("new.%1").arg(item++);

        testing::run(writeText(service, oldItem, text));
        const std::optional<SecureBytes> read = testing::run(store.read(oldItem));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->view().toByteArray(), text.toUtf8());

        testing::run(store.write(newItem, SecureBytes(text.toUtf8())));
        EXPECT_EQ(testing::run(readText(service, newItem)), text);
    }
}

} // namespace
} // namespace app
