#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <span>

class QObject;

namespace app {

// One key and its text in a screen's own table.
struct CopyEntry {
    const char* key;
    const char* text;
};

// The three tables of a screen that carries its own texts apart from the shared catalogues
// (Spanish, English, Brazilian Portuguese), with the same keys and no placeholders. English is
// chosen by "en", Portuguese by "pt", Spanish by anything else; a key missing in the chosen table
// comes from Spanish, and the key itself when Spanish lacks it too.
class CopyTable {
public:
    CopyTable(std::span<const CopyEntry> spanish, std::span<const CopyEntry> english, std::span<const CopyEntry> portuguese);

    // The text in the language of the context's locale.
    [[nodiscard]] QString of(const QObject* context, const QString& key) const;
    [[nodiscard]] QString forLanguage(const QString& languageCode, const QString& key) const;

    // The keys of one table ("es", "en" or "pt") in table order; empty for any other code.
    [[nodiscard]] QStringList keysOf(const QString& languageCode) const;
    // One table's text without fallback; null when that table lacks the key.
    [[nodiscard]] QString rawText(const QString& languageCode, const QString& key) const;

private:
    struct Table {
        QStringList keys;
        QHash<QString, QString> texts;
    };
    static Table tableOf(std::span<const CopyEntry> entries);
    // es, en, pt, or null for any other code.
    [[nodiscard]] const Table* table(const QString& languageCode) const;

    Table spanish_;
    Table english_;
    Table portuguese_;
};

} // namespace app
