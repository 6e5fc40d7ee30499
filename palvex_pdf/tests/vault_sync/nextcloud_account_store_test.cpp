// Guards the Nextcloud account record: every field rule with its own error, a malformed, oversized
// or invalid record read as no account (never as a failure that would stop the vault), a keyring
// failure told apart from an absent record, and a text form that never shows a credential.
#include "account/fake_secure_key_store.h"
#include "palvex_pdf/vault_sync/nextcloud_account_store.h"
#include "support/test_support.h"

#include <QDebug>

#include <gtest/gtest.h>

#include <sstream>

namespace app {
namespace {

using testing::failureOfTask;
using testing::run;

// Joins the argument's name and message, so a row pins both which field was blamed and with what
// text. Exceptions other than ArgumentError are not caught and fail the test.
QString accountRefusalOf(const QString& address, const QString& login, const QString& user, const QString& password)
{
    try {
        NextcloudAccount account(address, login, user, password);
    } catch (const ArgumentError& error) {
        return error.name() + QStringLiteral(": ") + error.message();
    }
    return QStringLiteral("accepted");
}

TEST(NextcloudAccount, EachFieldIsCheckedWithItsOwnError)
{
    const QString address = QStringLiteral("https://cloud.example/nc/");
    const QString login = QStringLiteral("ana@example.com");
    const QString user = QStringLiteral("ana");
    const QString password = QStringLiteral("app-password");
    // A refused row differs from the accepted first row in one field, so the error can come from
    // that field alone.
    struct Case {
        QString address, login, user, password;
        const char* expected;
    };
    // The checks must look at the decoded address: %2E%2E is ".." and %5C is a backslash, and both
    // are refused although the raw text holds neither. A colon in the login name is refused
    // because Basic authentication puts a colon between login name and password, so the name would
    // be cut at the first one.
    const Case cases[] = {
        {address, login, user, password, "accepted"},
        {QStringLiteral("http://cloud.example/nc"), login, user, password, "instanceUrl: HTTPS is required"},
        {QStringLiteral("https://ana:pw@cloud.example"), login, user, password, "instanceUrl: Invalid instance URL"},
        {QStringLiteral("https://cloud.example/nc?x=1"), login, user, password, "instanceUrl: Invalid instance URL"},
        {QStringLiteral("https://cloud.example/a/%2E%2E/b"), login, user, password, "instanceUrl: Invalid instance URL"},
        {QStringLiteral("https://cloud.example/a%5Cb"), login, user, password, "instanceUrl: Invalid instance URL"},
        {address, QStringLiteral("   "), user, password, "loginName: Invalid login name"},
        {address, QStringLiteral("ana:admin"), user, password, "loginName: Invalid login name"},
        {address, login, QStringLiteral(".."), password, "userId: Invalid user ID"},
        {address, login, QStringLiteral("ana/bob"), password, "userId: Invalid user ID"},
        {address, login, user, QStringLiteral(" \t "), "appPassword: Invalid app password"},
        {address, login, user, QStringLiteral("pass\nword"), "appPassword: Invalid app password"},
    };
    for (const Case& c : cases) {
        // The rows carry no name, so the expected text and the address are printed to tell which
        // one failed.
        EXPECT_EQ(accountRefusalOf(c.address, c.login, c.user, c.password), QString::fromUtf8(c.expected)) << c.expected << " " << c.address.toStdString();
    }
    // The address was given as ".../nc/" and comes back without the final slash, so both spellings
    // of an instance compare as equal.
    EXPECT_EQ(NextcloudAccount(address, login, user, password).comparableInstanceUrl(), QStringLiteral("https://cloud.example/nc"));
}

TEST(NextcloudAccount, NoTextFormShowsAField)
{
    // Every field holds its own recognisable value, so a failing comparison shows which one
    // leaked.
    const NextcloudAccount account(QStringLiteral("https://secret-host.example/nc"), QStringLiteral("secret-login"), QStringLiteral("secret-user"),
                                   QStringLiteral("secret-password"));
    QString debugText;
    // The QDebug object is a temporary: it has written everything to the string by the end of this
    // statement. It also puts a space after each item, which is why the text is trimmed before the
    // comparison.
    QDebug(&debugText) << account;
    std::ostringstream streamed;
    streamed << account;
    for (const QString& text : {account.toString(), debugText.trimmed(), QString::fromStdString(streamed.str())}) {
        EXPECT_EQ(text, QStringLiteral("NextcloudAccount(<redacted>)"));
    }
}

// Builds the stored JSON as plain text, without escaping, so the arguments must not hold quotes or
// backslashes. The version is filled in first; address and login then go in together in a single
// pass, so a percent sign inside the address is not taken for a placeholder.
QString accountRecordText(const QString& address, const QString& login, int version = 1)
{
    return QStringLiteral(R"({"version":%1,"instanceUrl":"%2","loginName":"%3","userId":"ana","appPassword":"app-password"})")
        .arg(version)
        .arg(address, login);
}

TEST(NextcloudAccountStore, AMalformedOrInvalidRecordIsNoAccount)
{
    const QString good = accountRecordText(QStringLiteral("https://cloud.example/nc"), QStringLiteral("ana"));
    // Padding inside the JSON keeps it a valid record of the given length.
    const auto padded = [&good](qsizetype length) { return good.left(good.size() - 1) + QString(length - good.size(), QLatin1Char(' ')) + QLatin1Char('}'); };
    // An item of std::nullopt means that nothing is put in the keyring for that row.
    struct Case {
        const char* name;
        std::optional<QString> item;
        bool loads;
    };
    // The two padded records are both valid JSON with the same fields, so length alone separates
    // 16,384, which loads, from 16,385, which does not. The rows made with replace depend on the
    // exact spelling in accountRecordText: if that changed, the replacement would find nothing,
    // the good record would load and the row would fail.
    const Case cases[] = {
        {"valid", good, true},
        {"16,384 characters", padded(16384), true},
        {"no item", std::nullopt, false},
        {"http address", accountRecordText(QStringLiteral("http://cloud.example/nc"), QStringLiteral("ana")), false},
        {"colon in the login name", accountRecordText(QStringLiteral("https://cloud.example/nc"), QStringLiteral("ana:x")), false},
        {"16,385 characters", padded(16385), false},
        {"not JSON", QStringLiteral("instanceUrl=https://cloud.example"), false},
        {"version 2", accountRecordText(QStringLiteral("https://cloud.example/nc"), QStringLiteral("ana"), 2), false},
        {"version as text", QString(good).replace(QStringLiteral("\"version\":1"), QStringLiteral("\"version\":\"1\"")), false},
        {"a field missing", QString(good).replace(QStringLiteral(",\"appPassword\":\"app-password\""), QString()), false},
        {"a field not text", QString(good).replace(QStringLiteral("\"userId\":\"ana\""), QStringLiteral("\"userId\":7")), false},
        {"an array", QStringLiteral("[") + good + QStringLiteral("]"), false},
        {"an address that does not parse", accountRecordText(QStringLiteral("https://cloud example/%zz"), QStringLiteral("ana")), false},
    };
    for (const Case& c : cases) {
        // A new key store for each row, so a record from the row before cannot be found by the "no
        // item" row.
        testing::FakeSecureKeyStore keys;
        if (c.item) {
            keys.items.insert(QString::fromLatin1(NextcloudAccountStore::recordKey), *c.item);
        }
        NextcloudAccountStore store(keys);
        // An exception from load would fail the test here, so the refused rows also prove that a
        // bad record is reported as an empty result.
        const std::optional<NextcloudAccount> account = run(store.load());
        EXPECT_EQ(account.has_value(), c.loads) << c.name;
        // The rows that load hold the same four fields, so one expected account serves them all.
        if (account) {
            EXPECT_EQ(*account, NextcloudAccount(QStringLiteral("https://cloud.example/nc"), QStringLiteral("ana"), QStringLiteral("ana"),
                                                 QStringLiteral("app-password")));
        }
    }
}

TEST(NextcloudAccountStore, AKeyringFailureIsNotAbsence)
{
    // Covers two keyring faults in turn: the first pass sets failReads, the second sets missing. A
    // valid record is stored in both, so an empty result would hide an existing account; load has
    // to throw instead, with the same message for either fault.
    for (const bool missing : {false, true}) {
        testing::FakeSecureKeyStore keys;
        keys.items.insert(QString::fromLatin1(NextcloudAccountStore::recordKey), accountRecordText(QStringLiteral("https://cloud.example"), QStringLiteral("ana")));
        keys.failReads = !missing;
        keys.missing = missing;
        NextcloudAccountStore store(keys);
        EXPECT_EQ(failureOfTask<NextcloudAccountStorageException>(store.load()).message(), QStringLiteral("No se pudo acceder al llavero del dispositivo."));
    }
}

} // namespace
} // namespace app
