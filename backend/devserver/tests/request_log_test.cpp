// The request log keeps each scope's newest requests whatever the tests beside it send, and hands
// them out in the order the server answered.
#include "request_log.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace backend {
namespace {

// Fails softly on purpose: an entry without a "path" string gives an empty string in the list, so
// the lengths still match and the comparison shows the gap.
QStringList pathsOf(const QJsonArray& entries)
{
    QStringList paths;
    for (const QJsonValue& entry : entries) {
        paths.append(entry[QStringLiteral("path")].toString());
    }
    return paths;
}

TEST(RequestLog, AScopeKeepsItsNewestRequestsWhateverOtherScopesSend)
{
    RequestLog log;
    log.add(QStringLiteral("GET"), QStringLiteral("/mine/1"), {}, 200, QStringLiteral("me@velmora.test"));
    // The paths run from /flood/0 to ten past the limit, so the ten oldest, 0 to 9, have to go and
    // /flood/10 becomes the first one kept.
    for (qsizetype i = 0; i < RequestLog::maximumPerScope + 10; ++i) {
        log.add(QStringLiteral("GET"), QStringLiteral("/flood/%1").arg(i), {}, 200, QStringLiteral("other@velmora.test"));
    }
    log.add(QStringLiteral("POST"), QStringLiteral("/mine/2"), QStringLiteral("apikey=secret"), 201, QStringLiteral("me@velmora.test"));

    const QJsonArray mine = log.toJson(QStringLiteral("me@velmora.test"));
    EXPECT_EQ(pathsOf(mine), (QStringList{QStringLiteral("/mine/1"), QStringLiteral("/mine/2")}));
    EXPECT_EQ(mine[1][QStringLiteral("query")].toString(), QStringLiteral("apikey=[hidden]"));
    EXPECT_EQ(mine[1][QStringLiteral("status")].toInt(), 201);

    // The flooding scope keeps only its newest; everything together comes in the order answered.
    const QJsonArray flood = log.toJson(QStringLiteral("other@velmora.test"));
    ASSERT_EQ(flood.size(), RequestLog::maximumPerScope);
    EXPECT_EQ(flood[0][QStringLiteral("path")].toString(), QStringLiteral("/flood/10"));
    const QStringList all = pathsOf(log.toJson());
    // The two extra entries are the "me" scope's own, one sent before the flood and one after it,
    // which is why they stand at both ends of the list.
    ASSERT_EQ(all.size(), RequestLog::maximumPerScope + 2);
    EXPECT_EQ(all.first(), QStringLiteral("/mine/1"));
    EXPECT_EQ(all[1], QStringLiteral("/flood/10"));
    EXPECT_EQ(all.last(), QStringLiteral("/mine/2"));
    EXPECT_TRUE(log.toJson(QStringLiteral("nobody@velmora.test")).isEmpty());
}

TEST(RequestLog, AllScopesTogetherAreBoundedOldestFirst)
{
    RequestLog log;
    // Five scopes more than fit. If maximumEntries were 10000, 15 scopes would send 15000 requests
    // and the first 5000, scopes 0 to 4, would be dropped, leaving /5/0 as the oldest. This needs
    // maximumEntries to be a multiple of 1000 and maximumPerScope to be at least 1000.
    const qsizetype scopes = RequestLog::maximumEntries / 1000 + 5;
    for (qsizetype scope = 0; scope < scopes; ++scope) {
        for (int i = 0; i < 1000; ++i) {
            log.add(QStringLiteral("GET"), QStringLiteral("/%1/%2").arg(scope).arg(i), {}, 200, QStringLiteral("s%1").arg(scope));
        }
    }
    const QStringList all = pathsOf(log.toJson());
    ASSERT_EQ(all.size(), RequestLog::maximumEntries);
    EXPECT_EQ(all.first(), QStringLiteral("/5/0"));
    EXPECT_TRUE(log.toJson(QStringLiteral("s4")).isEmpty());
    EXPECT_EQ(log.toJson(QStringLiteral("s5")).size(), 1000);

    log.clear();
    EXPECT_TRUE(log.toJson().isEmpty());
    // Scope s0 was pushed out entirely before the clear, so this also shows that a scope can start
    // again from nothing.
    log.add(QStringLiteral("GET"), QStringLiteral("/after"), {}, 200, QStringLiteral("s0"));
    EXPECT_EQ(pathsOf(log.toJson()), QStringList{QStringLiteral("/after")});
}

} // namespace
} // namespace backend
