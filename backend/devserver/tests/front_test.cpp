// Guards the server's front: the control port's own access rule and what its SQL fixtures may
// do, the run's secrets kept from other accounts, faults armed for one account and faults that
// could never act, the cap on request size that protects a server reading requests whole, and
// the time a request's head and body may take.
#include "devserver_fixture.h"

#include "support/peer_environment.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <sys/stat.h>

using namespace backend::testing;

namespace {

// Every account here shares this password, since accounts differ by e-mail. The request-log test
// also searches for this exact text, so keep it distinctive and free of characters that JSON would
// escape, or a logged copy would not be found.
const QString password = QStringLiteral("derived-password-of-forty-seven-characters-0003");

using Front = DevServerTest;

// A control call whatever its answer (DevServerControl::call expects success).
HttpResult control(HttpsClient& client, const QString& path, const QJsonObject& body)
{
    // A missing environment value becomes an empty string instead of being dereferenced: the URL
    // is then the bare path and the bearer token is empty, so the fault shows up in the caller's
    // status check.
    return client.request("POST", peerValue(QStringLiteral("VELMORA_DEVSERVER_CONTROL")).value_or(QString()) + path,
                          {{"Authorization", "Bearer " + peerValue(QStringLiteral("VELMORA_DEVSERVER_CONTROL_TOKEN")).value_or(QString()).toLatin1()},
                           {"Content-Type", "application/json"}},
                          QJsonDocument(body).toJson(QJsonDocument::Compact));
}

TEST_F(Front, TheControlPortNeedsItsToken)
{
    // This local hides the control() helper, which would be of no use here because it adds the
    // right token to each call.
    const QString control = peerValue(QStringLiteral("VELMORA_DEVSERVER_CONTROL")).value_or(QString());
    // Three ways to lack the token: no header at all, a made-up value, and the publishable key,
    // which is a real credential on the public origin but must open nothing here.
    for (const QByteArray& token : {QByteArray(), QByteArray("0000"), server->publishableKey().toLatin1()}) {
        QList<QPair<QByteArray, QByteArray>> headers;
        // An empty token leaves the header out altogether, which is a different case from sending
        // "Bearer " with nothing behind it.
        if (!token.isEmpty()) {
            headers.append({"Authorization", "Bearer " + token});
        }
        EXPECT_EQ(client->request("GET", control + QStringLiteral("/requests"), headers).status, 401) << token.constData();
    }
}

TEST_F(Front, FaultsHitOnlyTheAccountTheyWereArmedFor)
{
    const QString email = DevServerControl::uniqueEmail(QStringLiteral("faults"));
    const QString bystander = DevServerControl::uniqueEmail(QStringLiteral("bystander"));
    // Both accounts are created and signed in before any fault is armed, so none of these set-up
    // requests can use one up.
    confirmedUser(email, password);
    confirmedUser(bystander, password);
    const QByteArray token = signIn(email, password).value(QStringLiteral("access_token")).toString().toLatin1();
    const QByteArray otherToken = signIn(bystander, password).value(QStringLiteral("access_token")).toString().toLatin1();
    const QString user = QStringLiteral("/auth/v1/user");

    // The scope is an e-mail while the requests below carry only access tokens, so the server has
    // to work out the account from the token before it can match the fault.
    server->addFault({{QStringLiteral("kind"), QStringLiteral("status")}, {QStringLiteral("status"), 503},
                      {QStringLiteral("path"), user}, {QStringLiteral("scope"), email}});
    // The bystander asks first, while the fault is still armed. Were the scope ignored, this call
    // would get the 503 and use it up, and the next line would fail as well.
    EXPECT_EQ(call("GET", user, {}, otherToken).status, 200);
    EXPECT_EQ(call("GET", user, {}, token).status, 503);
    EXPECT_EQ(call("GET", user, {}, token).status, 200) << "a failure armed once happens once";

    // A "close" fault has no status to send: the connection ends without a single byte of answer.
    // That is why the exchange below is raw and checks both the closed flag and the empty answer.
    server->addFault({{QStringLiteral("kind"), QStringLiteral("close")}, {QStringLiteral("path"), user}, {QStringLiteral("scope"), email}});
    bool closed = false;
    const QByteArray answer = client->rawExchange(server->origin(),
                                                  "GET /auth/v1/user HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + server->publishableKey().toLatin1() +
                                                      "\r\nAuthorization: Bearer " + token + "\r\n\r\n",
                                                  &closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(answer.isEmpty()) << answer.constData();

    // A delay changes only when the answer comes, not what it is, so the call below must still
    // give 200.
    server->addFault({{QStringLiteral("kind"), QStringLiteral("delay")}, {QStringLiteral("delay_ms"), 300},
                      {QStringLiteral("path"), user}, {QStringLiteral("scope"), email}});
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(call("GET", user, {}, token).status, 200);
    // Only a lower bound is checked. The time includes the connection and the request itself, so
    // an upper bound would fail on a slow machine.
    EXPECT_GE(timer.elapsed(), 300);

    // The request log keeps the path, the status and the request's shape, never a credential or
    // a password: the sign-ins above sent both.
    const QJsonArray log = server->requestLog();
    // The log also holds set-up requests and the bystander's, so the two flags ask whether some
    // entry matches, while the secrecy checks in the loop apply to each entry.
    bool sawFailure = false;
    bool sawShape = false;
    for (const QJsonValue& entry : log) {
        // The 503 came from a fault, yet it must be logged, and under the account it was armed
        // for.
        sawFailure |= entry[QStringLiteral("scope")].toString() == email && entry[QStringLiteral("status")].toInt() == 503;
        const QJsonObject shape = entry[QStringLiteral("shape")].toObject();
        // The shape stores a word for the kind of credential, "bearer" or "key", in place of the
        // header's value. That lets a test see what was sent without the log holding it.
        sawShape |= entry[QStringLiteral("scope")].toString() == email && entry[QStringLiteral("path")].toString() == user &&
                    shape[QStringLiteral("headers")][QStringLiteral("authorization")].toString() == QStringLiteral("bearer") &&
                    shape[QStringLiteral("headers")][QStringLiteral("apikey")].toString() == QStringLiteral("key");
        // The whole entry is turned back into text, so a secret is found in whichever field it
        // might turn up, including ones added later.
        const QByteArray text = QJsonDocument(entry.toObject()).toJson();
        EXPECT_FALSE(text.contains(server->publishableKey().toLatin1()));
        EXPECT_FALSE(text.contains(token));
        EXPECT_FALSE(text.contains(password.toLatin1()));
    }
    EXPECT_TRUE(sawFailure);
    EXPECT_TRUE(sawShape);
}

TEST_F(Front, ARequestAboveTheCapIsRefusedWith413)
{
    // A declared length above the cap is refused from the head alone, before any body is read.
    bool closed = false;
    // The head promises 60000000 bytes against a cap of 53477376, but only one byte of body
    // follows. A server that waited for the rest would not answer at all.
    const QByteArray answer = client->rawExchange(server->origin(),
                                                  "POST /auth/v1/signup HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " +
                                                      server->publishableKey().toLatin1() + "\r\nContent-Length: 60000000\r\n\r\n{",
                                                  &closed);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 413 ")) << answer.constData();
    EXPECT_TRUE(closed);
    // A body without a declared length is cut off once more than the cap has arrived. (Raw
    // sockets: a client library would send the refused request again by itself.)
    const qint64 cap = 52428800 + 1048576;
    // The cap is 52428800 + 1048576 = 53477376 bytes. The body is a single chunk one byte larger,
    // announced in hexadecimal as 3300001, and is otherwise correctly framed up to its closing
    // zero chunk, so size is the only thing wrong with the framing.
    const QByteArray chunked = "POST /auth/v1/signup HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + server->publishableKey().toLatin1() +
                               "\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray::number(cap + 1, 16) + "\r\n" +
                               QByteArray(cap + 1, 'x') + "\r\n0\r\n\r\n";
    // The first exchange left this true, and a stale value could hide a connection that stayed
    // open.
    closed = false;
    // More than 53 million bytes have to go through TLS first, hence the wait of a whole minute.
    const QByteArray cut = client->rawExchange(server->origin(), chunked, &closed, 60000);
    EXPECT_TRUE(cut.startsWith("HTTP/1.1 413 ")) << cut.left(200).constData();
    EXPECT_TRUE(closed);
    // The server is still there for the next request.
    EXPECT_EQ(call("GET", QStringLiteral("/auth/v1/health")).status, 200);
}

TEST_F(Front, TheRunsSecretsAreTheOwnersAlone)
{
    // The build directory is fixed when the test is compiled, so the test has to run on the
    // machine, and against the build tree, where the server keeps its files.
    const QString peers = QStringLiteral(VELMORA_BINARY_DIR "/peers/");
    // Directories need the owner's execute bit to be entered, hence 0700. The files hold keys and
    // tokens and are only read and written, hence 0600.
    const std::vector<std::pair<QString, mode_t>> modes = {
        {QStringLiteral("private"), 0700},
        {QStringLiteral("private/peers.env"), 0600},
        {QStringLiteral("private/ca"), 0700},
        {QStringLiteral("private/ca/ca.key"), 0600},
        {QStringLiteral("private/ca/server.key"), 0600},
        {QStringLiteral("devserver"), 0700},
        {QStringLiteral("devserver/data"), 0700},
        {QStringLiteral("devserver/data/control-token"), 0600},
        {QStringLiteral("devserver/data/jwt-secret"), 0600},
        {QStringLiteral("devserver/data/tls/server.key"), 0600},
    };
    for (const auto& [path, mode] : modes) {
        struct stat status {};
        // A missing file ends the test here, because the mode of a failed stat would mean nothing.
        ASSERT_EQ(::stat(QFile::encodeName(peers + path).constData(), &status), 0) << path.toStdString();
        // The mask drops the file-type bits that st_mode also carries. The comparison is exact, so
        // a stricter mode such as 0400 fails too, not only a looser one.
        EXPECT_EQ(status.st_mode & 0777, mode) << path.toStdString();
    }
}

TEST_F(Front, SqlFixturesRunWithoutTheAdminsRights)
{
    const QJsonArray identity = server->sql(QStringLiteral("select current_user::text, rolsuper from pg_roles where rolname = current_user"));
    // The rows are indexed below, so an empty result has to stop the test here.
    ASSERT_EQ(identity.size(), 1);
    EXPECT_EQ(identity[0][0].toString(), QStringLiteral("velmora_fixture"));
    // The default is true, so a value that is missing or not a boolean counts as a superuser and
    // fails the check instead of passing it.
    EXPECT_FALSE(identity[0][1].toBool(true));
    struct Statement {
        QString sql;
        bool allowed;
    };
    // PostgreSQL checks privileges even when "where false" selects no row, so the allowed
    // statements prove a right without changing data. The two on account_vaults differ only in the
    // column, which shows that the limit is set per column.
    const std::vector<Statement> statements = {
        {QStringLiteral("select count(*) from auth.refresh_tokens"), true},
        {QStringLiteral("update storage.objects set updated_at = updated_at where false"), true},
        {QStringLiteral("select vault_id from account_vaults where false"), true},
        {QStringLiteral("copy (select 1) to program 'true'"), false},
        {QStringLiteral("select pg_read_file('PG_VERSION')"), false},
        {QStringLiteral("select rolpassword from pg_authid"), false},
        {QStringLiteral("select rotation_secret_hash from account_vaults"), false},
        {QStringLiteral("select * from realtime.messages"), false},
        {QStringLiteral("set role postgres"), false},
    };
    for (const Statement& statement : statements) {
        // This goes through control() because a refusal is an expected answer here.
        const HttpResult result = control(*client, QStringLiteral("/sql"), {{QStringLiteral("statement"), statement.sql}});
        EXPECT_EQ(result.status, statement.allowed ? 200 : 400) << statement.sql.toStdString() << ": " << result.body.toStdString();
        if (!statement.allowed) {
            // 42501 is PostgreSQL's code for insufficient privilege. Without this check, a
            // misspelt statement or a missing table would also give 400 and look like a refusal.
            EXPECT_EQ(result.json()[QStringLiteral("code")].toString(), QStringLiteral("42501")) << statement.sql.toStdString();
        }
    }
}

TEST_F(Front, AFaultThatCouldNeverActIsRefused)
{
    // These paths are only compared when a fault is armed; nothing is requested from them, so the
    // object "x" need not exist.
    const QString websocket = QStringLiteral("/realtime/v1/websocket");
    const QString object = QStringLiteral("/storage/v1/object/authenticated/pdf-velmora-vault/x");
    // Each entry joins a kind to a path or method it cannot act on. For example, a delay is
    // refused on the websocket path when it names a method, yet the same delay without one is
    // accepted further down.
    const std::vector<QJsonObject> inert = {
        {{QStringLiteral("kind"), QStringLiteral("status")}, {QStringLiteral("path"), websocket}},
        {{QStringLiteral("kind"), QStringLiteral("close")}, {QStringLiteral("path"), websocket}},
        {{QStringLiteral("kind"), QStringLiteral("delay")}, {QStringLiteral("path"), websocket}, {QStringLiteral("method"), QStringLiteral("GET")}},
        {{QStringLiteral("kind"), QStringLiteral("websocket_drop")}, {QStringLiteral("path"), QStringLiteral("/auth/v1/user")}},
        {{QStringLiteral("kind"), QStringLiteral("heartbeat_silence")}, {QStringLiteral("method"), QStringLiteral("POST")}},
        {{QStringLiteral("kind"), QStringLiteral("stall")}, {QStringLiteral("path"), QStringLiteral("/auth/v1/user")}},
        {{QStringLiteral("kind"), QStringLiteral("truncate")}, {QStringLiteral("path"), object}, {QStringLiteral("method"), QStringLiteral("POST")}},
        {{QStringLiteral("kind"), QStringLiteral("stall")}, {QStringLiteral("path"), QStringLiteral("/storage/v1/object/info/pdf-velmora-vault")}},
    };
    for (const QJsonObject& fault : inert) {
        // The refusal has to come when the fault is armed. If it were accepted, a test relying on
        // it would pass without its failure ever having happened.
        EXPECT_EQ(control(*client, QStringLiteral("/faults"), fault).status, 400) << QJsonDocument(fault).toJson().toStdString();
    }
    // The same kinds where they act are taken, and cleared again.
    const std::vector<QJsonObject> acting = {
        {{QStringLiteral("kind"), QStringLiteral("delay")}, {QStringLiteral("path"), websocket}, {QStringLiteral("scope"), QStringLiteral("nobody@velmora.test")}},
        {{QStringLiteral("kind"), QStringLiteral("websocket_drop")}, {QStringLiteral("scope"), QStringLiteral("nobody@velmora.test")}},
        {{QStringLiteral("kind"), QStringLiteral("stall")}, {QStringLiteral("path"), object}, {QStringLiteral("scope"), QStringLiteral("nobody@velmora.test")}},
    };
    // No test here signs in with the scope's address, so these armed faults do not hit the
    // requests of other tests.
    for (const QJsonObject& fault : acting) {
        EXPECT_EQ(control(*client, QStringLiteral("/faults"), fault).status, 200) << QJsonDocument(fault).toJson().toStdString();
    }
}

TEST_F(Front, ARequestWhoseHeadOrBodyStopsArrivingIsClosed)
{
    // For this test's own client address only: its request heads and bodies have 1.5 s here
    // instead of 30 s, while the other tests on the same server keep theirs.
    const QHostAddress from(QStringLiteral("127.0.41.8"));
    const QString scope = QStringLiteral("peer:") + from.toString();
    // The switches stay in force until resetSwitches at the end. The checks in between are
    // EXPECTs, so a failing case still reaches that reset.
    server->setSwitches({{QStringLiteral("head_timeout_ms"), 1500}, {QStringLiteral("body_idle_timeout_ms"), 1500}}, scope);
    const QByteArray key = server->publishableKey().toLatin1();
    struct Case {
        QString what;
        QByteArray sent;
        bool answered; // a 408 before the close (an idle connection is closed silently)
    };
    // The first head lacks its closing blank line. The second request declares 100 bytes and sends
    // 9. The third sends nothing, so there is no request to answer.
    const std::vector<Case> cases = {
        {QStringLiteral("a head without its end"), "GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + key + "\r\n", true},
        {QStringLiteral("a body shorter than its length"),
         "POST /auth/v1/signup HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + key +
             "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"email\":",
         true},
        {QStringLiteral("nothing after connecting"), QByteArray(), false},
    };
    for (const Case& c : cases) {
        bool closed = false;
        // The wait of 15 s lies between the two limits: well above 1.5 s, so a slow machine still
        // sees the close, and below 30 s, so a switch without effect shows up as a connection left
        // open.
        const QByteArray answer = client->rawExchange(server->origin(), c.sent, &closed, 15000, from);
        EXPECT_TRUE(closed) << c.what.toStdString();
        EXPECT_EQ(answer.startsWith("HTTP/1.1 408 "), c.answered) << c.what.toStdString() << ": " << answer.constData();
    }
    // Elsewhere the head may still take its 30 s: a head without its end is not closed in 3 s.
    bool closed = false;
    // The same bytes as the first case are sent from a neighbouring address. 3 s is twice the
    // shortened limit, so a switch that leaked beyond its scope would have closed this connection
    // by then.
    const QByteArray elsewhere = client->rawExchange(server->origin(), cases.front().sent, &closed, 3000, QHostAddress(QStringLiteral("127.0.41.9")));
    EXPECT_FALSE(closed) << elsewhere.constData();
    server->resetSwitches(scope);
    EXPECT_EQ(call("GET", QStringLiteral("/auth/v1/health")).status, 200);
}

} // namespace
