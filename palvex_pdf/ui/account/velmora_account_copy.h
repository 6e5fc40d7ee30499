#pragma once

#include <QString>
#include <QStringList>

class QObject;

namespace app {

// The account page's own texts, apart from the shared tables: three tables (Spanish, English,
// Brazilian Portuguese) with the same keys in the same order and no placeholders.
class VelmoraAccountCopy {
public:
    // The text of `key` in the language of the context's locale: "en" English, "pt" Portuguese,
    // anything else Spanish; a key missing there comes from Spanish, and the key itself when
    // Spanish lacks it too.
    static QString of(const QObject* context, const QString& key);
    // The same for a language code.
    static QString forLanguage(const QString& languageCode, const QString& key);

    // The keys of one table ("es", "en" or "pt") in table order; empty for any other code.
    static QStringList keysOf(const QString& languageCode);
    // One table's text without fallback; null when that table lacks the key.
    static QString rawText(const QString& languageCode, const QString& key);
};

} // namespace app
