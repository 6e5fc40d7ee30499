#pragma once

#include "support/test_database.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

namespace backend::testing {

// Who runs a statement: the anonymous key, or a signed-in user.
struct Actor {
    QString label;
    QString userId; // empty for anon
};

inline const QString ownerA = QStringLiteral("0a0a0a0a-0000-4000-8000-00000000000a");
inline const QString ownerB = QStringLiteral("0b0b0b0b-0000-4000-8000-00000000000b");
inline const Actor anon{QStringLiteral("anon"), {}};
inline const Actor userA{QStringLiteral("A"), ownerA};
inline const Actor userB{QStringLiteral("B"), ownerB};

inline const QString folderA = QStringLiteral("f0000000000000000000000000000001");
inline const QString documentA = QStringLiteral("d000000000000000000000000000000000000000000000000000000000000001");
inline const QString copyA = QStringLiteral("c000000000000000000000000000000000000000000000000000000000000001");
inline const QString vaultA = QStringLiteral("0123456789abcdef0123456789abcdef");
// The all-zero rotation secret and the SHA-256 of its 32 bytes.
inline const QString zeroSecret = QString(64, QLatin1Char('0'));
inline const QString zeroSecretHash = QStringLiteral("66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");

// One envelope as the vault client writes it; `tag` makes distinct ids and ciphertexts.
QString envelopeJson(int tag);
// A JSON array of the envelopes with these tags, in this order.
QString envelopeList(std::initializer_list<int> tags);

// Runs one statement in its own transaction under the actor's role and claims (and with the
// realtime topic set, when given), then rolls the transaction back.
SqlOutcome asActor(QSqlDatabase& db, const Actor& actor, const QString& sql, const QVariantList& values = {},
                   const QString& topic = {});
// The same, committing when the statement succeeded.
SqlOutcome commitAs(QSqlDatabase& db, const Actor& actor, const QString& sql, const QVariantList& values = {});

// A fresh database of the program with user A's folder, document, copy, profile, vault row,
// storage objects and a realtime probe row, written by the admin.
class SchemaTest : public ::testing::Test {
protected:
    void SetUp() override;

    QSqlDatabase admin;
    QSqlDatabase user;
    qint64 realtimeProbe = 0;
};

} // namespace backend::testing
