/*
 * Builds the date text from fixed month tables; only the language of the given locale picks the
 * table and word order, not its territory or date format.
 */
#include "palvex_pdf/l10n/medium_date.h"

#include <array>

namespace app {
namespace {

using MonthNames = std::array<const char*, 12>;

constexpr MonthNames englishMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr MonthNames spanishMonths{"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sept", "oct", "nov", "dic"};
constexpr MonthNames portugueseMonths{"jan.", "fev.", "mar.", "abr.", "mai.", "jun.",
                                      "jul.", "ago.", "set.", "out.", "nov.", "dez."};

} // namespace

QString mediumDateText(const QLocale& language, QDate date)
{
    // An invalid date has month 0, which would turn the index below into -1, so it ends here as a
    // null string.
    if (!date.isValid()) {
        return {};
    }
    // QDate counts months from 1 and the tables from 0, so March, month 3, reads index 2.
    const auto month = [&date](const MonthNames& names) {
        return QString::fromUtf8(names[static_cast<std::size_t>(date.month() - 1)]);
    };
    const QString day = QString::number(date.day());
    const QString year = QString::number(date.year());
    switch (language.language()) {
    case QLocale::English:
        return month(englishMonths) + QLatin1Char(' ') + day + QStringLiteral(", ") + year;
    case QLocale::Portuguese:
        return day + QStringLiteral(" de ") + month(portugueseMonths) + QStringLiteral(" de ") + year;
    default:
        return day + QLatin1Char(' ') + month(spanishMonths) + QLatin1Char(' ') + year;
    }
}

} // namespace app
