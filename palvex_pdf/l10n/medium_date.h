#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

namespace app {

// A date in the medium form of the interface language the tables serve: "Mar 5, 2026" (English),
// "5 mar 2026" (Spanish), "5 de mar. de 2026" (Portuguese). The month names are the language's own,
// whatever the system locale; a language the tables do not serve is written as Spanish.
QString mediumDateText(const QLocale& language, QDate date);

} // namespace app
