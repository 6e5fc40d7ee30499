// Guards that the backend client speaks the protocol as the platform's official client does: the
// same sign-up, sign-in, refresh, page of rows and procedure through both leave request-log
// entries that agree on method, path, query, credentials, protocol headers and body keys; so do
// the same uploads, object lookups and channel messages (with their join payload's keys).
#include "account/peer/backend_fixture.h"
#include "palvex_pdf/account/platform/backend/backend_storage_error.h"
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
    // Values are read fully decoded, so two clients that percent-encode the same value differently
    // still yield equal items. Repeated keys are kept, as the items form a list and not a map.
    QStringList items;
    for (const auto& [key, value] : QUrlQuery(entry[QStringLiteral("query")].toString()).queryItems(QUrl::FullyDecoded)) {
        QString shown = value;
        // QString::replace with an empty search text inserts the replacement between all
        // characters. formsOf passes an empty id and email, so the guard keeps its query values
        // intact and leaves the substitution to that function.
        if (!userId.isEmpty()) {
            shown.replace(userId, QStringLiteral("<user>")).replace(email, QStringLiteral("<email>"));
        }
        items.append(key + QLatin1Char('=') + shown);
    }
    items.sort();
    // toObject returns a copy and the entry is const, so the trimmed headers have to be written
    // back into this copy before it goes into the result.
    QJsonObject shape = entry[QStringLiteral("shape")].toObject();
    QJsonObject headers = shape[QStringLiteral("headers")].toObject();
    headers.remove(QStringLiteral("accept"));
    shape[QStringLiteral("headers")] = headers;
    // The challenge is derived from a random verifier, so two sign-ups cannot agree on it. It
    // leaves the comparison here, and the first test checks its length on its own.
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

// Works in two passes: the first finds the span between the account's first and last entry, the
// second collects within it. With the account at 3, 4, 7 and 8 and an unscoped token request at 5,
// scoped gets four entries and refreshes one.
Steps stepsOf(const QJsonArray& log, const QString& email)
{
    Steps steps;
    // -1 stands for "no entry found". An account that is absent from the log skips the second loop
    // and gives two empty lists.
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (log[i][QStringLiteral("scope")].toString() == email) {
            // The start is fixed at the first match, while the end moves with each further one.
            first = first < 0 ? i : first;
            last = i;
        }
    }
    for (qsizetype i = first; first >= 0 && i <= last; ++i) {
        const QJsonObject entry = log[i].toObject();
        // The scope is tested first, so a token request that names the account, such as its
        // sign-in, lands in scoped and is not taken for a refresh.
        if (entry[QStringLiteral("scope")].toString() == email) {
            steps.scoped.append(entry);
        } else if (entry[QStringLiteral("path")].toString() == QStringLiteral("/auth/v1/token") && entry[QStringLiteral("scope")].toString().isEmpty()) {
            steps.refreshes.append(entry);
        }
    }
    return steps;
}

// The official client runs to its end before ours starts, so the two accounts' spans in the
// server's log do not overlap. Each client has its own account, which is how the entries are told
// apart later.
TEST_F(BackendCrossCheck, OurRequestsAgreeWithTheOfficialClients)
{
    const QString jsEmail = DevServerControl::uniqueEmail(QStringLiteral("crosscheck-js"));
    const QString ourEmail = DevServerControl::uniqueEmail(QStringLiteral("crosscheck-ours"));
    for (const QString& email : {jsEmail, ourEmail}) {
        // Set for both accounts before either signs up, because our sign-up below expects a
        // session at once.
        server->setSwitches({{QStringLiteral("auto_confirm"), true}}, email);
    }
    QString reason;
    const auto js = backend::testing::runCrossCheck(*server, QStringLiteral("client_scenario.js"),
                                                    {{QStringLiteral("VELMORA_EMAIL"), jsEmail}, {QStringLiteral("VELMORA_PASSWORD"), devicePassword}},
                                                    &reason);
    // No answer from the script means there is nothing to compare with, so the test is skipped
    // with the reason and our client sends nothing.
    if (!js) {
        GTEST_SKIP() << reason.toStdString();
    }
    // Fatal, because the element at index 1 is read below.
    ASSERT_EQ(js->size(), 5) << QJsonDocument(*js).toJson().toStdString();
    for (const QJsonValue& step : *js) {
        EXPECT_EQ(step[QStringLiteral("outcome")].toString(), QStringLiteral("ok")) << step[QStringLiteral("step")].toString().toStdString();
    }
    // Stands in for the account in the comparison. Were it empty, comparable would leave the
    // official client's id and address unreplaced.
    const QString jsUser = (*js)[1][QStringLiteral("user_id")].toString();

    // The keyring is passed on by reference and declared before the device, so it is destroyed
    // after it.
    FakeSecureKeyStore keyring;
    auto ours = device(keyring);
    EXPECT_TRUE(run(ours->auth().signUp(ourEmail, devicePassword, {{"display_name", "Ana"}})).session);
    EXPECT_TRUE(run(ours->auth().signInWithPassword(ourEmail, devicePassword)).session);
    // The result is not looked at here: the refresh is judged by its log entry at the end of the
    // test.
    run(ours->auth().refreshSession());
    const QString ourUser = *ours->auth().currentUserId();
    // Filters, order, offset and limit all show in the query that is compared, so a change here
    // needs the same change in the script.
    run(ours->rest().select(BackendQuery(QStringLiteral("library_folders"))
                                .select(QStringLiteral("id,name"))
                                .eq(QStringLiteral("owner_id"), ourUser)
                                .isNull(QStringLiteral("deleted_at"))
                                .order(QStringLiteral("id"), false, false)
                                .offset(0)
                                .limit(200)));
    run(ours->rest().rpc(QStringLiteral("account_vault_pin_change_available")));

    // Taken whole and not for one account, since stepsOf also needs the refreshes, which carry no
    // scope.
    const QJsonArray log = server->requestLog();
    const Steps theirs = stepsOf(log, jsEmail);
    const Steps mine = stepsOf(log, ourEmail);
    // Five steps less the unscoped refresh leave four: sign-up, sign-in, page and procedure. The
    // check is fatal because the loop below indexes both lists up to 3.
    ASSERT_EQ(theirs.scoped.size(), 4);
    ASSERT_EQ(mine.scoped.size(), 4);
    for (qsizetype i = 0; i < 4; ++i) {
        // Entries are paired by position, so the order of the steps must agree as well as their
        // content. Each side is masked with its own id and address.
        EXPECT_EQ(comparable(mine.scoped[i], ourUser, ourEmail), comparable(theirs.scoped[i], jsUser, jsEmail))
            << QJsonDocument(comparable(mine.scoped[i], ourUser, ourEmail)).toJson().toStdString()
            << QJsonDocument(comparable(theirs.scoped[i], jsUser, jsEmail)).toJson().toStdString();
    }
    // Both sent the PKCE challenge, each its own.
    EXPECT_EQ(mine.scoped[0][QStringLiteral("shape")][QStringLiteral("codeChallenge")].toString().size(), 43);
    // A challenge is the unpadded base64url form of a 32-byte SHA-256 digest: 256 bits at 6 per
    // character make 42.7, so 43 characters.
    EXPECT_EQ(theirs.scoped[0][QStringLiteral("shape")][QStringLiteral("codeChallenge")].toString().size(), 43);

    // One agreeing pair is enough, since a span may hold a refresh that belongs to someone else.
    // If either list is empty no pair is tried and the check fails.
    bool refreshAgrees = false;
    for (const QJsonObject& a : mine.refreshes) {
        for (const QJsonObject& b : theirs.refreshes) {
            refreshAgrees |= comparable(a, ourUser, ourEmail) == comparable(b, jsUser, jsEmail);
        }
    }
    EXPECT_TRUE(refreshAgrees) << mine.refreshes.size() << " and " << theirs.refreshes.size() << " refreshes";
}

// What one account's requests and channel messages look like, each once, with both accounts' ids
// and addresses as placeholders: the official client and ours may repeat a step (a rejoin), but
// every kind of request one sends the other sends too, in the same form.
QStringList formsOf(const QJsonArray& log, const QString& scope, const QList<QPair<QString, QString>>& placeholders)
{
    QStringList forms;
    for (const QJsonValue& value : log) {
        if (value[QStringLiteral("scope")].toString() != scope) {
            continue;
        }
        // QJsonObject keeps its keys sorted, so equal entries give equal compact text. Replacing
        // in that text also reaches the path, which comparable leaves as it is.
        QString text = QString::fromUtf8(QJsonDocument(comparable(value.toObject(), {}, {})).toJson(QJsonDocument::Compact));
        for (const auto& [real, placeholder] : placeholders) {
            text.replace(real, placeholder);
        }
        // Checked after the placeholders are in. Two devices of one account that join the same
        // topic thus leave a single form.
        if (!forms.contains(text)) {
            forms.append(text);
        }
    }
    // Sorting takes the timing out: messages on sockets and HTTP requests may be logged in a
    // different order in the two runs.
    forms.sort();
    return forms;
}

// Each client gets two accounts: A owns the objects and the topic, B tries to reach them and is
// refused. The refused requests are compared too, under B's scope.
TEST_F(BackendCrossCheck, OurObjectsAndChannelsAgreeWithTheOfficialClients)
{
    const QString jsA = DevServerControl::uniqueEmail(QStringLiteral("crosscheck-js-a"));
    const QString jsB = DevServerControl::uniqueEmail(QStringLiteral("crosscheck-js-b"));
    const QString ourA = DevServerControl::uniqueEmail(QStringLiteral("crosscheck-ours-a"));
    const QString ourB = DevServerControl::uniqueEmail(QStringLiteral("crosscheck-ours-b"));
    for (const QString& email : {jsA, jsB, ourA, ourB}) {
        server->createUser(email, devicePassword);
    }
    QString reason;
    const auto js = backend::testing::runCrossCheck(*server, QStringLiteral("storage_realtime_scenario.js"),
                                                    {{QStringLiteral("VELMORA_EMAIL_A"), jsA},
                                                     {QStringLiteral("VELMORA_EMAIL_B"), jsB},
                                                     {QStringLiteral("VELMORA_PASSWORD"), devicePassword}},
                                                    &reason);
    if (!js) {
        GTEST_SKIP() << reason.toStdString();
    }
    ASSERT_EQ(js->size(), 10) << QJsonDocument(*js).toJson().toStdString();

    // The scenario's steps, through our client.
    FakeSecureKeyStore keyringA;
    // A's second device has a keyring of its own, so its sign-in does not share stored session
    // data with the first.
    FakeSecureKeyStore keyringA2;
    FakeSecureKeyStore keyringB;
    auto a = device(keyringA);
    ASSERT_TRUE(run(a->auth().signInWithPassword(ourA, devicePassword)).session);
    auto a2 = device(keyringA2);
    ASSERT_TRUE(run(a2->auth().signInWithPassword(ourA, devicePassword)).session);
    auto b = device(keyringB);
    ASSERT_TRUE(run(b->auth().signInWithPassword(ourB, devicePassword)).session);
    const QString ownerA = *a->auth().currentUserId();
    const QString bucket = QStringLiteral("pdf-velmora-vault");
    const QString folder = ownerA + QStringLiteral("/0123456789abcdef0123456789abcdef/snapshots-v2");
    // Of this path only the owner's id becomes a placeholder. The rest is compared literally and
    // has to match what the script uses.
    const QString path = folder + QLatin1Char('/') + QString(64, QLatin1Char('a')) + QStringLiteral(".json");
    const QByteArray bytes = R"({"descriptor":true})";
    const BackendUploadOptions sealed{QByteArrayLiteral("application/octet-stream"), QStringLiteral("0"), false};
    BackendStorage& storage = a->client->storage();
    run(storage.upload(bucket, path, bytes, sealed));
    // The same path again must be refused as a conflict, not overwritten.
    EXPECT_EQ(testing::failureOfTask<BackendStorageError>(storage.upload(bucket, path, bytes, sealed)).status(), 409);
    EXPECT_EQ(run(storage.info(bucket, path)).size, bytes.size());
    EXPECT_EQ(run(storage.list(bucket, folder, {100, 0, QStringLiteral("name"), true})).size(), 1);
    EXPECT_EQ(run(storage.downloadBytes(bucket, path, bytes.size())).view().toByteArray(), bytes);
    // The official client's defaults for a bare upload.
    const BackendUploadOptions plain{QByteArrayLiteral("text/plain;charset=UTF-8"), QStringLiteral("3600"), false};
    EXPECT_THROW(run(b->client->storage().upload(bucket, ownerA + QStringLiteral("/intruder.json"), bytes, plain)), BackendStorageError);

    const QString topic = QStringLiteral("library-sync:") + ownerA;
    const BackendChannelConfig signal{true, false, {}, true};
    std::vector<BackendChannelStatus> refused;
    auto intruder = b->client->realtime().channel(topic, signal);
    intruder->subscribe([&refused](BackendChannelStatus status, const QString&) { refused.push_back(status); });
    // Without this wait the channel could be removed before the server has answered its join.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !refused.empty(); }, 20000));
    run(b->client->realtime().removeChannel(intruder));
    int heard = 0;
    int joined = 0;
    auto sender = a->client->realtime().channel(topic, signal);
    auto receiver = a2->client->realtime().channel(topic, signal);
    receiver->onBroadcast(QStringLiteral("library_changed"), [&heard](const OrderedJson&) { ++heard; });
    // Both must be joined before anything is sent, or the receiver could miss the broadcast. The
    // broadcast handler is already registered by then.
    for (const auto& channel : {sender, receiver}) {
        channel->subscribe([&joined](BackendChannelStatus status, const QString&) { joined += status == BackendChannelStatus::subscribed; });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined == 2; }, 20000));
    EXPECT_EQ(run(sender->send(QStringLiteral("library_changed"), OrderedJson::object())), BackendSendResult::ok);
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard == 1; }, 20000));
    auto unsubscribed = a->client->realtime().channel(topic, signal);
    run(unsubscribed->httpSend(QStringLiteral("library_changed"), OrderedJson::object()));
    // Two in total: the first came over the sender's socket, the second over HTTP from a channel
    // object that never subscribed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard == 2; }, 20000));
    run(a->client->realtime().removeChannel(unsubscribed));
    run(a->client->realtime().removeChannel(sender));
    // Removal comes before the log is read, so our leave messages take part in the comparison.
    run(a2->client->realtime().removeChannel(receiver));

    const QJsonArray log = server->requestLog();
    const auto idOf = [&log](const QString& email) {
        // The sign-in's answer is not logged; the owner's id is in every object path.
        for (const QJsonValue& entry : log) {
            const QString entryPath = entry[QStringLiteral("path")].toString();
            if (entry[QStringLiteral("scope")].toString() == email && entryPath.startsWith(QStringLiteral("/storage/v1/object/pdf-velmora-vault/"))) {
                // Split at the slashes, the path gives an empty part 0, then storage, v1, object
                // and the bucket as parts 1 to 4, and the owner's id as part 5.
                return entryPath.section(QLatin1Char('/'), 5, 5);
            }
        }
        return QString();
    };
    const QString jsOwner = idOf(jsA);
    // formsOf has no guard against an empty search text, so an empty id must stop the test here.
    ASSERT_FALSE(jsOwner.isEmpty());
    // Both lists map to the same placeholders, so A's id reads alike in the two runs, also where
    // B's requests name A's folder or topic.
    const QList<QPair<QString, QString>> theirs{{jsOwner, QStringLiteral("<a>")}, {jsA, QStringLiteral("<email a>")}, {jsB, QStringLiteral("<email b>")}};
    const QList<QPair<QString, QString>> mine{{ownerA, QStringLiteral("<a>")}, {ourA, QStringLiteral("<email a>")}, {ourB, QStringLiteral("<email b>")}};
    const std::string theirA = formsOf(log, jsA, theirs).join(QLatin1Char('\n')).toStdString();
    // Compared as one text with a form per line, so a failure shows which forms differ.
    EXPECT_EQ(formsOf(log, ourA, mine).join(QLatin1Char('\n')).toStdString(), theirA);
    EXPECT_EQ(formsOf(log, ourB, mine).join(QLatin1Char('\n')).toStdString(), formsOf(log, jsB, theirs).join(QLatin1Char('\n')).toStdString());
    // The join's keys are among what was compared.
    EXPECT_NE(theirA.find("config.broadcast.ack"), std::string::npos);
}

} // namespace
} // namespace app
