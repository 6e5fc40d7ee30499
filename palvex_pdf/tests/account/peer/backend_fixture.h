#pragma once

#include "account/fake_secure_key_store.h"
#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/account/platform/backend/https_transport.h"
#include "palvex_pdf/account/velmora_account_config.h"
#include "palvex_pdf/account/velmora_secure_auth_storage.h"
#include "support/dev_server_control.h"
#include "support/test_support.h"

#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace app::testing {

inline const QString devicePassword = QStringLiteral("derived-password-of-forty-seven-characters-0094");

// One simulated device: its keyring, the auth storage over it, its backend client and every
// auth-state event the client announced, in order.
struct BackendDevice {
    BackendDevice(const VelmoraAccountConfig& config, HttpsTransport& transport, FakeSecureKeyStore& keyring,
                  TimerSource& timers = TimerSource::system())
        : storage(QUrl(config.projectOrigin()), keyring),
          client(std::make_unique<BackendClient>(config, transport, storage, timers))
    {
        QObject::connect(&client->auth(), &BackendAuth::authStateChanged, &client->auth(),
                         [this](BackendAuthEvent event) { events.push_back(event); });
    }

    BackendAuth& auth() { return client->auth(); }
    BackendRest& rest() { return client->rest(); }
    // Waits (bounded) until `count` events have arrived.
    bool awaitEvents(std::size_t count) { return QTest::qWaitFor([&] { return events.size() >= count; }, 20000); }

    VelmoraSecureAuthStorage storage;
    std::unique_ptr<BackendClient> client;
    std::vector<BackendAuthEvent> events;
};

// The devserver of this run (skipped with the reason when the peers are not started), a
// configuration for it and a transport that trusts its test CA.
class BackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString reason;
        server = backend::testing::DevServerControl::fromPeers(&reason);
        if (!server) {
            GTEST_SKIP() << reason.toStdString();
        }
        config.emplace(VelmoraAccountConfig::fromValues(server->origin(), server->publishableKey()));
        transport = std::make_unique<HttpsTransport>(server->caFile());
    }

    std::unique_ptr<BackendDevice> device(FakeSecureKeyStore& keyring, TimerSource& timers = TimerSource::system())
    {
        return std::make_unique<BackendDevice>(*config, *transport, keyring, timers);
    }

    // A confirmed account of the test's own, signed in on a new device over `keyring`.
    std::unique_ptr<BackendDevice> signedInDevice(FakeSecureKeyStore& keyring, const QString& email)
    {
        server->createUser(email, devicePassword);
        auto signedIn = device(keyring);
        const BackendAuthResult result = run(signedIn->auth().signInWithPassword(email, devicePassword));
        EXPECT_TRUE(result.session);
        return signedIn;
    }

    // For fixtures that act as one account throughout: its address (labelled for the log), its
    // keyring and its signed-in device.
    void signInOwner(const QString& label)
    {
        ownerEmail = backend::testing::DevServerControl::uniqueEmail(label);
        owner = signedInDevice(ownerKeyring, ownerEmail);
    }

    std::unique_ptr<backend::testing::DevServerControl> server;
    std::optional<VelmoraAccountConfig> config;
    std::unique_ptr<HttpsTransport> transport;
    FakeSecureKeyStore ownerKeyring;
    QString ownerEmail;
    std::unique_ptr<BackendDevice> owner;
};

} // namespace app::testing
