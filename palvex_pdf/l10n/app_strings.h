#pragma once

#include <QLocale>
#include <QObject>
#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

namespace app {

// Values for the named fields of a text, applied in the order given: a value that itself holds
// "{other}" is filled in turn when a later entry names "other". An invalid (null) QVariant gives
// the empty text, a QString is used as it is, anything else its QVariant::toString() form.
using TextArgs = std::vector<std::pair<QString, QVariant>>;

// The text lookup of one locale over the three process-wide tables (Spanish, English, Brazilian
// Portuguese). The language code "en" picks English, "pt" Portuguese, every other code Spanish;
// a key missing from the chosen table falls back to Spanish, then to the key itself.
class AppStrings {
public:
    explicit AppStrings(QLocale locale) : locale_(std::move(locale)) {}

    // The Spanish instance used wherever no language is installed.
    static const AppStrings& spanish();

    // The strings for a context (see tr() below); Spanish when the context finds no language.
    static AppStrings of(const QObject* context);

    [[nodiscard]] const QLocale& locale() const { return locale_; }
    [[nodiscard]] QString t(const QString& key) const;
    [[nodiscard]] QString format(const QString& key, const TextArgs& args) const;
    // A count in words: the text of `oneKey` for exactly one, of `manyKey` for any other count, with
    // "{count}" filled. The one rule for every language.
    [[nodiscard]] QString count(const QString& oneKey, const QString& manyKey, qint64 count) const;

    // Every key of the catalogue in its fixed order (the same for the three tables).
    static const QStringList& keys();
    // The raw text of one table, without fallback; null when the table lacks the key.
    // `language` is "es", "en" or "pt".
    static QString rawText(const QString& language, const QString& key);

private:
    QLocale locale_;
};

// Is the locale's language one the tables serve ("es", "en", "pt")?
bool isSupportedLanguage(const QLocale& locale);

// Looks `key` up for a context. The context is any QObject:
//  - a LanguageController gives its current locale;
//  - otherwise the object and then its parents are searched for a LanguageScope (a direct child
//    that LanguageScope::install placed on a window or page), whose controller's locale is used;
//  - no scope found (or a null context) gives Spanish.
// Call it qualified as app::tr inside QObject subclasses: QObject::tr hides it there.
QString tr(const QObject* context, const QString& key);
QString trArgs(const QObject* context, const QString& key, const TextArgs& args);
QString trCount(const QObject* context, const QString& oneKey, const QString& manyKey, qint64 count);

} // namespace app
