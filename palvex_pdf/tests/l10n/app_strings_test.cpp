// Guards the text tables: keys drifting apart between languages, wrong fallback, fields filled wrongly.
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"

#include <QRegularExpression>
#include <QSet>
#include <QWidget>

#include <gtest/gtest.h>

namespace app {
namespace {

// Lists the distinct fields of a text in sorted order, so translations may place or repeat them
// differently. "{max}, {min}, {max}" gives {max} and {min}. Names are letters only, so "{page1}"
// is not a field.
QStringList fieldsOf(const QString& text)
{
    static const QRegularExpression field(QStringLiteral("\\{[A-Za-z]+\\}"));
    QStringList fields;
    for (const auto& match : field.globalMatch(text)) {
        if (!fields.contains(match.captured())) {
            fields.append(match.captured());
        }
    }
    fields.sort();
    return fields;
}

TEST(AppStringsCatalogue, threeTablesHoldEveryKeyInOrderWithTheSameFields)
{
    const QStringList& keys = AppStrings::keys();
    // Adding or removing a key means changing this number and the one below. The set drops
    // repeated keys, so equal sizes prove that there are none.
    ASSERT_EQ(keys.size(), 1032);
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), 1032);
    EXPECT_EQ(keys.first(), QStringLiteral("language.choose"));
    EXPECT_EQ(keys.last(), QStringLiteral("feedback.uploadFailed"));
    // Two parts with one dot, each starting with a lower-case letter; digits are allowed only in
    // the second. "common.close" fits, "Common.close" and "a.b.c" do not.
    static const QRegularExpression keyShape(QStringLiteral("^[a-z][A-Za-z]*\\.[a-z][A-Za-z0-9]*$"));
    for (const QString& key : keys) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_TRUE(keyShape.match(key).hasMatch());
        // Spanish is the reference for the fields, so a field missing from or added to another
        // table shows up against it.
        const QString spanish = AppStrings::rawText(QStringLiteral("es"), key);
        for (const char* language : {"es", "en", "pt"}) {
            const QString text = AppStrings::rawText(QLatin1String(language), key);
            // Every key has its own text in every language: nothing falls back, nothing is a placeholder.
            ASSERT_FALSE(text.trimmed().isEmpty()) << language;
            // An unknown key is returned as its own name, so a text containing its key would point
            // to a missing entry.
            EXPECT_FALSE(text.contains(key)) << language;
            EXPECT_LE(text.count(QLatin1Char('\n')), 1) << language;
            EXPECT_EQ(fieldsOf(text), fieldsOf(spanish)) << language;
            // The lookup the program uses, by way of the normalised language code, must give the
            // same text as reading the table directly.
            EXPECT_EQ(AppStrings(LanguageController::normalizeCode(QLatin1String(language))).t(key), text) << language;
        }
    }
}

TEST(AppStringsLookup, choosesTheTableByLanguageAndFallsBack)
{
    struct Case {
        QLocale locale;
        const char* key;
        const char* expected;
    };
    // Only the language counts, so Portugal gets the Portuguese table too. French has no table and
    // falls back to Spanish, while an unknown key comes back unchanged in the chosen language.
    const Case cases[] = {
        {QLocale(QLocale::Spanish), "common.close", "Cerrar"},
        {QLocale(QLocale::English), "common.close", "Close"},
        {QLocale(QLocale::Portuguese, QLocale::Portugal), "common.close", "Fechar"},
        {QLocale(QLocale::French), "common.close", "Cerrar"},
        {QLocale(QLocale::English), "no.suchKey", "no.suchKey"},
        {QLocale(QLocale::English), "language.portuguese", "Português (Brasil)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppStrings(c.locale).t(QLatin1String(c.key)), QString::fromUtf8(c.expected)) << c.key;
    }
}

TEST(AppStringsFormat, fillsFieldsOneAfterAnother)
{
    const AppStrings english{QLocale(QLocale::English)};
    // The number is passed as an integer and converted to text, so callers need not format it
    // first.
    EXPECT_EQ(english.format(QStringLiteral("feedback.pageRange"), {{QStringLiteral("max"), 12}}),
              QStringLiteral("Choose pages from 1 to 12, in ascending order within each range."));
    // A value holding a later field is filled in turn; unknown fields stay; unused args change nothing.
    EXPECT_EQ(english.format(QStringLiteral("common.error"),
                             {{QStringLiteral("message"), QStringLiteral("{code} and {other}")},
                              {QStringLiteral("code"), 7},
                              {QStringLiteral("unused"), QStringLiteral("x")}}),
              QStringLiteral("Could not complete the action: 7 and {other}"));
    // A null value fills its field with nothing; the braces must not stay visible.
    EXPECT_EQ(english.format(QStringLiteral("common.error"), {{QStringLiteral("message"), QVariant()}}),
              QStringLiteral("Could not complete the action: "));
}

TEST(AppStringsContext, findsTheNearestScopeOrSpanish)
{
    // Each widget is declared after its parent and so destroyed before it. A child leaves its
    // parent when it dies, so the parent does not delete an object on the stack.
    QWidget root;
    QWidget page(&root);
    QWidget button(&page);
    // No scope is installed on the button or its parents yet, so Spanish is used.
    EXPECT_EQ(tr(&button, QStringLiteral("common.close")), QStringLiteral("Cerrar"));
    LanguageController controller(QString(), QLocale(QLocale::English));
    LanguageScope::install(&root, &controller);
    // The scope sits on root, two levels above the button, so the lookup has to climb past page to
    // find it.
    EXPECT_EQ(tr(&button, QStringLiteral("common.close")), QStringLiteral("Close"));
    // A controller can also serve as the context itself, without a widget or a scope.
    EXPECT_EQ(tr(&controller, QStringLiteral("common.close")), QStringLiteral("Close"));
    EXPECT_EQ(tr(nullptr, QStringLiteral("common.close")), QStringLiteral("Cerrar"));
    LanguageController portuguese(QString(), QLocale(QLocale::Portuguese));
    // The button now has two scopes above it. The one on page is nearer and wins over the English
    // one on root.
    LanguageScope::install(&page, &portuguese);
    EXPECT_EQ(trArgs(&button, QStringLiteral("feedback.pageDuplicate"), {{QStringLiteral("page"), 3}}),
              QStringLiteral("A página 3 aparece mais de uma vez."));
}

} // namespace
} // namespace app
