// Guards the account password's derivation and the service's input rules: the known answer that
// freezes the salt (one NUL after the prefix), the Argon2id parameters and both HKDF labels; the
// e-mail and origin normalised before they enter the salt and the password taken as typed; code
// points counted, not UTF-16 units; and the e-mail and name rules at their limits.
#include "account/account_failure.h"
#include "palvex_pdf/account/velmora_password_derivation.h"
#include "palvex_pdf/account/velmora_password_policy.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace app {
namespace {

const QString origin = QStringLiteral("https://project.example.test");
const QString email = QStringLiteral(" Ana.Perez@Example.com ");
const QString password = QStringLiteral("Correct-Horse-9");

struct Derived {
    QString signInPassword;
    QString branchHex;
    friend bool operator==(const Derived&, const Derived&) = default;
};

Derived derived(const QString& anEmail, const QString& aPassword, const QString& anOrigin)
{
    VelmoraPasswordMaterial material = testing::run(VelmoraPasswordDerivation::derive(anEmail, aPassword, anOrigin));
    Derived result{material.signInPassword(), QString::fromLatin1(material.vaultBranch().view().toByteArray().toHex())};
    material.destroy();
    EXPECT_TRUE(material.vaultBranch().empty());
    return result;
}

using testing::accountFailureCode;

// An input rule's answer to each case: the normalised text, or invalidInput.
struct RuleCase {
    const char* name;
    QString input;
    std::optional<QString> accepted;
};

void expectRule(QString (*rule)(const QString&), std::initializer_list<RuleCase> cases)
{
    for (const RuleCase& c : cases) {
        std::optional<QString> checked;
        const auto code = accountFailureCode([&] { checked = rule(c.input); });
        EXPECT_EQ(checked, c.accepted) << c.name;
        EXPECT_EQ(code, c.accepted ? std::nullopt : std::optional(VelmoraAccountErrorCode::invalidInput)) << c.name;
    }
}

TEST(VelmoraPasswordDerivation, TheKnownAnswerFreezesSaltParametersAndLabels)
{
    EXPECT_EQ(QString::fromLatin1(VelmoraPasswordDerivation::saltFor(email, origin).view().toByteArray().toHex()),
              QStringLiteral("b1414f5a37b2bd0f1c256db7e8268968"));
    const Derived known = derived(email, password, origin);
    EXPECT_EQ(known.signInPassword, QStringLiteral("pa1_X3yfiA6z-4W_-tqkBhGN_o6sGj_cb7PU84wjwHuBLts"));
    EXPECT_EQ(known.branchHex, QStringLiteral("b68057beb0bfc0ddf11543bf9104e60c43cfd8b0f2c984f4ec056f4a96b5d85a"));
}

TEST(VelmoraPasswordDerivation, OnlyTheNormalisedEmailAndOriginAndTheExactPasswordCount)
{
    const Derived known = derived(email, password, origin);
    const struct {
        const char* name;
        QString email;
        QString password;
        QString origin;
        bool same;
    } cases[] = {
        {"trimmed lower-case e-mail", QStringLiteral("ana.perez@example.com"), password, origin, true},
        {"upper-case host, default port, a path", email, password, QStringLiteral("HTTPS://Project.Example.TEST:443/rest/v1/"), true},
        {"another port", email, password, QStringLiteral("https://project.example.test:8443"), false},
        {"another host", email, password, QStringLiteral("https://other.example.test"), false},
        {"another scheme", email, password, QStringLiteral("http://project.example.test"), false},
        {"leading space in the password", email, QStringLiteral(" Correct-Horse-9"), origin, false},
        {"trailing space in the password", email, QStringLiteral("Correct-Horse-9 "), origin, false},
        {"another e-mail", QStringLiteral("ana.perez@example.org"), password, origin, false},
    };
    for (const auto& c : cases) {
        const Derived other = derived(c.email, c.password, c.origin);
        EXPECT_EQ(other == known, c.same) << c.name;
        EXPECT_EQ(other.signInPassword.size(), 47) << c.name;
        EXPECT_TRUE(other.signInPassword.startsWith(QStringLiteral("pa1_"))) << c.name;
        for (const QChar ch : QStringView(other.signInPassword).mid(4)) {
            EXPECT_TRUE((ch.isLetterOrNumber() && ch.unicode() < 128) || ch == u'-' || ch == u'_') << c.name;
        }
    }
}

TEST(VelmoraPasswordPolicy, CountsCodePointsAndNeedsBothCasesAndAnAsciiDigit)
{
    const QString nonBmp = QString::fromUcs4(U"\U0001F600");
    const struct {
        const char* name;
        QString password;
        bool valid;
    } cases[] = {
        {"seven code points", QStringLiteral("Abcdef1"), false},
        {"eight code points", QStringLiteral("Abcdefg1"), true},
        {"128 code points", QStringLiteral("Aa1") + QString(125, u'x'), true},
        {"129 code points", QStringLiteral("Aa1") + QString(126, u'x'), false},
        {"five characters outside the BMP make eight code points", QStringLiteral("Aa1") + nonBmp.repeated(5), true},
        {"four outside the BMP are seven code points in eleven units", QStringLiteral("Aa1") + nonBmp.repeated(4), false},
        {"126 outside the BMP are 129 code points", QStringLiteral("Aa1") + nonBmp.repeated(126), false},
        {"an accented capital is the only capital", QStringLiteral("Ébcdefg1"), true},
        {"no capital", QStringLiteral("abcdefg1"), false},
        {"no small letter", QStringLiteral("ABCDEFG1"), false},
        {"only an Arabic-Indic digit", QStringLiteral("Abcdefg\u0661"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VelmoraPasswordPolicy::isValid(c.password), c.valid) << c.name;
        EXPECT_EQ(accountFailureCode([&] { detail::checkedPassword(c.password); }),
                  c.valid ? std::nullopt : std::optional(VelmoraAccountErrorCode::weakPassword))
            << c.name;
    }
}

TEST(VelmoraAccountInputRules, EmailsAndNamesAtTheirLimits)
{
    const QString domain = QStringLiteral("@example.com");
    expectRule(detail::checkedEmail, {
        {"spaces and capitals", email, QStringLiteral("ana.perez@example.com")},
        {"254 units", QString(254 - domain.size(), u'a') + domain, QString(254 - domain.size(), u'a') + domain},
        {"255 units", QString(255 - domain.size(), u'a') + domain, std::nullopt},
        {"no dot after the at sign", QStringLiteral("ana@example"), std::nullopt},
        {"a dot only at the domain's start", QStringLiteral("ana@.com"), std::nullopt},
        {"a dot only at the domain's end", QStringLiteral("ana@example."), std::nullopt},
        {"a second at sign", QStringLiteral("ana@perez@example.com"), std::nullopt},
        {"an inner space", QStringLiteral("ana perez@example.com"), std::nullopt},
        {"nothing before the at sign", QStringLiteral("@example.com"), std::nullopt},
    });
    expectRule(detail::checkedName, {
        {"trimmed", QStringLiteral("  Ana Pérez "), QStringLiteral("Ana Pérez")},
        {"80 units", QString(80, u'n'), QString(80, u'n')},
        {"81 units", QString(81, u'n'), std::nullopt},
        {"spaces only", QStringLiteral("   "), std::nullopt},
        {"a tab", QStringLiteral("Ana\tPérez"), std::nullopt},
        {"a line feed", QStringLiteral("Ana\nPérez"), std::nullopt},
        {"DEL", QStringLiteral("Ana\u007fPérez"), std::nullopt},
    });
}

} // namespace
} // namespace app
