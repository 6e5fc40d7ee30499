#pragma once

#include <QString>
#include <QStringView>

namespace app {

// Only the characters XML 1.0 allows (tab, line feed, carriage return, 0x20-0xD7FF,
// 0xE000-0xFFFD, 0x10000-0x10FFFF); lone surrogates go too.
[[nodiscard]] QString legalXmlText(QStringView text);
// The legal characters with "&", "<", ">", the double quote and the apostrophe escaped, for text
// and attribute values of the office packages' XML.
[[nodiscard]] QString xmlEscaped(QStringView text);

} // namespace app
