// Guards that the backend client speaks the protocol as the platform's official client does: the
// same sign-up, sign-in, refresh, page of rows and procedure through both leave request-log
// entries that agree on method, path, query, credentials, protocol headers and body keys.
#include "account_peer/backend_fixture.h"
#include "support/crosscheck.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

namespace app {
namespace {

using backend::testing::DevServerControl;
using testing::BackendTest;
using testing::devicePassword;
using testing::FakeSecureKeyStore;
using testing::run;

using BackendCrossCheck = BackendTest;

// What must agree between the two clients' requests: the account's own id and address are
// replaced by placeholders, query items are compared as a sorted list, and the headers that
// only one HTTP stack adds by itself (Accept) are left out.
QJsonObject comparable(const QJsonObject& entry, const QString& userId, const QString& email)
{
    QStringList items;
    for (const auto& [key, value] : QUrlQuery(entry[QStringLiteral("query")].toString()).queryItems(QUrl::FullyDecoded)) {
        items.append(key + QLatin1Char('=') + QString(value).replace(userId, QStringLiteral("<user>")).replace(email, QStringLiteral("<email>")));
    }
    items.sort();
    QJsonObject shape = entry[QStringLiteral("shape")].toObject();
    QJsonObject headers = shape[QStringLiteral("headers")].toObject();
    headers.remove(QStringLiteral("accept"));
    shape[QStringLiteral("headers")] = headers;
    shape.remove(QStringLiteral("codeChallenge"));
    return {{QStringLiteral("method"), entry[QStringLiteral("method")]},
            {QStringLiteral("path"), entry[QStringLiteral("path")]},
            {QStringLiteral("query"), QJsonArray::fromStringList(items)},
            {QStringLiteral("shape"), shape}};
}

// The log entries of one run, from its sign-up to its procedure call; refreshes carry no account,
// so every unscoped refresh in that window is a candidate.
struct Steps {
    QList<QJsonObject> scoped;
    QList<QJsonObject> refreshes;
};

Steps stepsOf(const QJsonArray& log, const QString& email)
{
    Steps steps;
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (log[i][QStringLiteral("scope")].toString() == email) {
            first = first < 0 ? i : first;
            last = i;
        }
    }
    for (qsizetype i = first; first >= 0 && i <= last; ++i) {
        const QJsonObject entry = log[i].toObject();
        if (entry[QStringLiteral("scope")].toString() == email) {
            steps.scoped.append(entry);
        } else if (entry[QStringLiteral("path")].toString() == QStringLiteral("/auth/v1/token") && entry[QStringLiteral("scope")].toString().isEmpty()) {
            steps.refreshes.append(entry);
        }
    }
    return steps;
}

TEST_F(BackendCrossCheck, OurRequestsAgreeWithTheOfficialClients)
{
    const QString jsEmail = DevServerControl::uniqueEmail(QStringLiteral("crosscheck-js"));
    const QString ourEmail = DevServerControl::uniqueEmail(QStringLiteral("crosscheck-ours"));
    for (const QString& email : {jsEmail, ourEmail}) {
        server->setSwitches({{QStringLiteral("auto_confirm"), true}}, email);
    }
    QString reason;
    const auto js = backend::testing::runCrossCheck(*server, QStringLiteral("client_scenario.js"),
                                                    {{QStringLiteral("VELMORA_EMAIL"), jsEmail}, {QStringLiteral("VELMORA_PASSWORD"), devicePassword}},
                                                    &reason);
    if (!js) {
        GTEST_SKIP() << reason.toStdString();
    }
    ASSERT_EQ(js->size(), 5) << QJsonDocument(*js).toJson().toStdString();
    for (const QJsonValue& step : *js) {
        EXPECT_EQ(step[QStringLiteral("outcome")].toString(), QStringLiteral("ok")) << step[QStringLiteral("step")].toString().toStdString();
    }
    const QString jsUser = (*js)[1][QStringLiteral("user_id")].toString();

    FakeSecureKeyStore keyring;
    auto ours = device(keyring);
    EXPECT_TRUE(run(ours->auth().signUp(ourEmail, devicePassword, {{"display_name", "Ana"}})).session);
    EXPECT_TRUE(run(ours->auth().signInWithPassword(ourEmail, devicePassword)).session);
    run(ours->auth().refreshSession());
    const QString ourUser = *ours->auth().currentUserId();
    run(ours->rest().select(BackendQuery(QStringLiteral("library_folders"))
                                .select(QStringLiteral("id,name"))
                                .eq(QStringLiteral("owner_id"), ourUser)
                                .isNull(QStringLiteral("deleted_at"))
                                .order(QStringLiteral("id"), false, false)
                                .offset(0)
                                .limit(200)));
    run(ours->rest().rpc(QStringLiteral("account_vault_pin_change_available")));

    const QJsonArray log = server->requestLog();
    const Steps theirs = stepsOf(log, jsEmail);
    const Steps mine = stepsOf(log, ourEmail);
    ASSERT_EQ(theirs.scoped.size(), 4);
    ASSERT_EQ(mine.scoped.size(), 4);
    for (qsizetype i = 0; i < 4; ++i) {
        EXPECT_EQ(comparable(mine.scoped[i], ourUser, ourEmail), comparable(theirs.scoped[i], jsUser, jsEmail))
            << QJsonDocument(comparable(mine.scoped[i], ourUser, ourEmail)).toJson().toStdString()
            << QJsonDocument(comparable(theirs.scoped[i], jsUser, jsEmail)).toJson().toStdString();
    }
    // Both sent the PKCE challenge, each its own.
    EXPECT_EQ(mine.scoped[0][QStringLiteral("shape")][QStringLiteral("codeChallenge")].toString().size(), 43);
    EXPECT_EQ(theirs.scoped[0][QStringLiteral("shape")][QStringLiteral("codeChallenge")].toString().size(), 43);

    bool refreshAgrees = false;
    for (const QJsonObject& a : mine.refreshes) {
        for (const QJsonObject& b : theirs.refreshes) {
            refreshAgrees |= comparable(a, ourUser, ourEmail) == comparable(b, jsUser, jsEmail);
        }
    }
    EXPECT_TRUE(refreshAgrees) << mine.refreshes.size() << " and " << theirs.refreshes.size() << " refreshes";
}

} // namespace
} // namespace app
