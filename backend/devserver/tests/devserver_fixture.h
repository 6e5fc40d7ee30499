#pragma once

#include "support/dev_server_control.h"
#include "support/https_client.h"

#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace backend::testing {

// A confirmed account of the test with its access token.
struct Account {
    QString email;
    QString id;
    QByteArray token;
};

// A test against the run's development server over HTTPS with the test CA. Skips when the peers
// were not started.
class DevServerTest : public ::testing::Test {
protected:
    // A new confirmed account, signed in.
    Account account(const QString& label);

    void SetUp() override;

    // A request to the server with the publishable key; `versioned` sends X-Supabase-Api-Version.
    HttpResult call(const QByteArray& method, const QString& path, const QJsonObject& body = {}, const QByteArray& bearer = {},
                    bool versioned = true);
    // Signs up through the control port: a confirmed user with this password; returns the id.
    QString confirmedUser(const QString& email, const QString& password);
    // A password grant; the session object (empty on failure).
    QJsonObject signIn(const QString& email, const QString& password);

    std::unique_ptr<DevServerControl> server;
    std::unique_ptr<HttpsClient> client;
};

// The error code of an auth answer in either form: "code" (versioned) or "error_code".
QString authErrorCode(const HttpResult& result, bool versioned);
// The claims of an access token, without checking its signature.
QJsonObject tokenClaims(const QString& accessToken);
// Moves the rotation of the account's used refresh tokens a minute back, past the grace in which
// the same device may present one again.
void rotatedLongAgo(DevServerControl& server, const QString& email);

} // namespace backend::testing
