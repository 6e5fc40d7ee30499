/*
 * Builds three lookup tables once, in the constructor, and answers from them with no later change.
 * Lookups by context reduce the locale to a language code and go through forLanguage(), which
 * falls back to Spanish, whereas keysOf() and rawText() report one table as it is.
 */
#include "palvex_pdf/l10n/copy_table.h"

#include "palvex_pdf/l10n/app_strings.h"

#include <QLocale>

namespace app {

CopyTable::CopyTable(std::span<const CopyEntry> spanish, std::span<const CopyEntry> english, std::span<const CopyEntry> portuguese)
    : spanish_(tableOf(spanish)), english_(tableOf(english)), portuguese_(tableOf(portuguese))
{
}

CopyTable::Table CopyTable::tableOf(std::span<const CopyEntry> entries)
{
    Table table;
    for (const CopyEntry& entry : entries) {
        const QString key = QString::fromLatin1(entry.key);
        table.keys.append(key);
        // A repeated key would appear twice in keys but keep only its last text, since insert()
        // replaces.
        table.texts.insert(key, QString::fromUtf8(entry.text));
    }
    return table;
}

const CopyTable::Table* CopyTable::table(const QString& languageCode) const
{
    if (languageCode == QLatin1String("es")) {
        return &spanish_;
    }
    if (languageCode == QLatin1String("en")) {
        return &english_;
    }
    if (languageCode == QLatin1String("pt")) {
        return &portuguese_;
    }
    return nullptr;
}

QString CopyTable::of(const QObject* context, const QString& key) const
{
    return forLanguage(QLocale::languageToCode(AppStrings::of(context).locale().language()), key);
}

QString CopyTable::forLanguage(const QString& languageCode, const QString& key) const
{
    // table() gives null for an unknown code, so only "en" and "pt" reach it here and chosen can
    // be dereferenced: "fr" takes the Spanish table without passing through it.
    const Table* chosen = languageCode == QLatin1String("en") || languageCode == QLatin1String("pt") ? table(languageCode) : &spanish_;
    if (const auto found = chosen->texts.constFind(key); found != chosen->texts.constEnd()) {
        return *found;
    }
    if (const auto found = spanish_.texts.constFind(key); found != spanish_.texts.constEnd()) {
        return *found;
    }
    return key;
}

QStringList CopyTable::keysOf(const QString& languageCode) const
{
    const Table* chosen = table(languageCode);
    return chosen != nullptr ? chosen->keys : QStringList();
}

QString CopyTable::rawText(const QString& languageCode, const QString& key) const
{
    const Table* chosen = table(languageCode);
    return chosen != nullptr ? chosen->texts.value(key) : QString();
}

} // namespace app
