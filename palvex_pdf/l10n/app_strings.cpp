/*
 * Resolves text keys for a locale against three tables that are read from resources together on
 * first use and then shared by the whole process. A lookup through a context first walks up the
 * QObject parents to find a locale, then picks a table by language, and only then fills
 * placeholders. In t() a missing key degrades in steps instead of failing, while a missing or
 * mismatched table throws from whichever call loads the catalogue first.
 */
#include "palvex_pdf/l10n/app_strings.h"

#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"

#include <QFile>
#include <QHash>
#include <QStringList>

#include <array>
#include <stdexcept>

namespace app {
namespace {

// One language's texts, keyed for lookup; keys without a text in that language are absent.
using TextTable = QHash<QString, QString>;

// keys holds the shared key order, including keys for which a table has no text. The tables are
// indexed as in languageCodes, so both arrays and tableIndex() must change together.
struct Catalogue {
    QStringList keys;
    std::array<TextTable, 3> tables; // es, en, pt
};

constexpr std::array<const char*, 3> languageCodes{"es", "en", "pt"};

// The tables ship as resources, one ordered JSON object per language with the same keys in the
// same order; null marks a key that language has no text for yet.
void readTable(int index, Catalogue& catalogue)
{
    const QString path = QStringLiteral(":/l10n/strings_%1.json").arg(QLatin1String(languageCodes.at(index)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::logic_error("text table missing: " + path.toStdString());
    }
    const OrderedJson json = parseStrictJson(file.readAll());
    QStringList keys;
    TextTable& table = catalogue.tables.at(index);
    for (const auto& [key, value] : json.items()) {
        const QString name = QString::fromStdString(key);
        keys.append(name);
        // A null value leaves the key in the order list but out of the table, so t() later finds
        // nothing here and falls back to Spanish.
        if (value.is_string()) {
            table.insert(name, jsonString(value));
        }
    }
    // Spanish must be read first: its key list is the reference, and another table read before it
    // would be compared with an empty list.
    if (index == 0) {
        catalogue.keys = keys;
    } else if (keys != catalogue.keys) {
        throw std::logic_error("text table out of step with the Spanish one: " + path.toStdString());
    }
}

const Catalogue& catalogue()
{
    // Initialised once, even with concurrent first calls; if readTable() throws, nothing is kept
    // and the next call loads again.
    static const Catalogue loaded = [] {
        Catalogue result;
        for (int i = 0; i < 3; ++i) {
            readTable(i, result);
        }
        return result;
    }();
    return loaded;
}

int tableIndex(const QLocale& locale)
{
    switch (locale.language()) {
    case QLocale::English:
        return 1;
    case QLocale::Portuguese:
        return 2;
    default:
        return 0;
    }
}

QString valueText(const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        return {};
    }
    return value.toString();
}

} // namespace

const AppStrings& AppStrings::spanish()
{
    static const AppStrings instance{QLocale(QLocale::Spanish)};
    return instance;
}

AppStrings AppStrings::of(const QObject* context)
{
    for (const QObject* object = context; object != nullptr; object = object->parent()) {
        if (const auto* controller = qobject_cast<const LanguageController*>(object)) {
            return AppStrings(controller->locale());
        }
        // A scope whose controller has been destroyed yields null here, so the walk goes on to the
        // parents.
        if (const LanguageController* controller = LanguageScope::controllerOn(object)) {
            return AppStrings(controller->locale());
        }
    }
    return spanish();
}

QString AppStrings::t(const QString& key) const
{
    const Catalogue& all = catalogue();
    const auto& chosen = all.tables.at(tableIndex(locale_));
    if (const auto found = chosen.constFind(key); found != chosen.constEnd()) {
        return *found;
    }
    const auto& fallback = all.tables.at(0);
    if (const auto found = fallback.constFind(key); found != fallback.constEnd()) {
        return *found;
    }
    return key;
}

QString AppStrings::format(const QString& key, const TextArgs& args) const
{
    QString text = t(key);
    // With the text "{a}", the pairs a="{b}" then b="x" give "x"; in the reverse order "{b}"
    // remains. A field that no argument names stays in the text.
    for (const auto& [name, value] : args) {
        text.replace(QLatin1Char('{') + name + QLatin1Char('}'), valueText(value));
    }
    return text;
}

QString AppStrings::count(const QString& oneKey, const QString& manyKey, qint64 count) const
{
    return format(count == 1 ? oneKey : manyKey, {{QStringLiteral("count"), QString::number(count)}});
}

const QStringList& AppStrings::keys() { return catalogue().keys; }

QString AppStrings::rawText(const QString& language, const QString& key)
{
    for (int i = 0; i < 3; ++i) {
        if (language == QLatin1String(languageCodes.at(i))) {
            return catalogue().tables.at(i).value(key);
        }
    }
    return {};
}

bool isSupportedLanguage(const QLocale& locale)
{
    const QLocale::Language language = locale.language();
    return language == QLocale::Spanish || language == QLocale::English || language == QLocale::Portuguese;
}

QString tr(const QObject* context, const QString& key) { return AppStrings::of(context).t(key); }

QString trArgs(const QObject* context, const QString& key, const TextArgs& args)
{
    return AppStrings::of(context).format(key, args);
}

QString trCount(const QObject* context, const QString& oneKey, const QString& manyKey, qint64 count)
{
    return AppStrings::of(context).count(oneKey, manyKey, count);
}

} // namespace app
