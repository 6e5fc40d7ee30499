// Guards the account page's text table: a table missing a key or out of order, an empty text, a
// placeholder left in a text, the language picked wrongly, or a missing key not falling back.
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/ui/account/velmora_account_copy.h"

#include <QObject>
#include <QSet>

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(VelmoraAccountCopyTest, TheThreeTablesHoldTheSameKeysInTheSameOrderEachWithAText)
{
    const QStringList keys = VelmoraAccountCopy::keysOf(QStringLiteral("es"));
    EXPECT_EQ(keys.size(), 111);
    EXPECT_EQ(keys.first(), QStringLiteral("title"));
    EXPECT_EQ(keys.last(), QStringLiteral("libraryOwnerUnavailable"));
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size()) << "no key twice";
    for (const char* language : {"en", "pt"}) {
        EXPECT_EQ(VelmoraAccountCopy::keysOf(QString::fromLatin1(language)), keys) << language;
    }
    for (const char* language : {"es", "en", "pt"}) {
        for (const QString& key : keys) {
            const QString text = VelmoraAccountCopy::rawText(QString::fromLatin1(language), key);
            EXPECT_FALSE(text.trimmed().isEmpty()) << language << " " << key.toStdString();
            EXPECT_FALSE(text.contains(QLatin1Char('{'))) << language << " " << key.toStdString();
        }
    }
    EXPECT_TRUE(VelmoraAccountCopy::keysOf(QStringLiteral("fr")).isEmpty());
}

TEST(VelmoraAccountCopyTest, TheLanguageOfTheContextPicksTheTableAndSpanishServesTheRest)
{
    struct Case {
        const char* locale;
        const char* title;
    };
    const Case cases[] = {{"es", "Mi cuenta"}, {"en", "My account"}, {"pt_BR", "Minha conta"}, {"pt_PT", "Minha conta"}, {"fr", "Mi cuenta"}, {"de", "Mi cuenta"}};
    for (const Case& c : cases) {
        QObject host;
        LanguageController controller(QString(), QLocale(QString::fromLatin1(c.locale)));
        LanguageScope::install(&host, &controller);
        // The controller keeps three languages; the table reads whatever locale it is given.
        EXPECT_EQ(VelmoraAccountCopy::forLanguage(QLocale::languageToCode(QLocale(QString::fromLatin1(c.locale)).language()),
                                                  QStringLiteral("title")),
                  QString::fromUtf8(c.title))
            << c.locale;
        EXPECT_EQ(VelmoraAccountCopy::of(&host, QStringLiteral("title")), QString::fromUtf8(c.title)) << c.locale;
    }
    EXPECT_EQ(VelmoraAccountCopy::of(nullptr, QStringLiteral("signIn")), QStringLiteral("Iniciar sesión")) << "no scope: Spanish";
    EXPECT_EQ(VelmoraAccountCopy::forLanguage(QStringLiteral("en"), QStringLiteral("noSuchKey")), QStringLiteral("noSuchKey"));
    EXPECT_EQ(VelmoraAccountCopy::forLanguage(QStringLiteral("en"), QStringLiteral("recoveryCode")), QStringLiteral("8-digit code"));
    EXPECT_EQ(VelmoraAccountCopy::forLanguage(QStringLiteral("es"), QStringLiteral("recoveryCode")), QStringLiteral("Código de 8 números"));
}

// The help for a forgotten e-mail names the page by its own title, in each language.
TEST(VelmoraAccountCopyTest, TheForgottenEmailHelpNamesThePageByItsTitle)
{
    for (const char* language : {"es", "en", "pt"}) {
        const QString code = QString::fromLatin1(language);
        EXPECT_TRUE(VelmoraAccountCopy::rawText(code, QStringLiteral("forgotEmailHelp")).contains(VelmoraAccountCopy::rawText(code, QStringLiteral("title"))))
            << language;
    }
}

} // namespace
} // namespace app
