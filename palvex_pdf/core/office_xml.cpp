/*
 * Makes text fit for XML in two passes: characters XML forbids are dropped first, then the five
 * markup characters become entities.
 */
#include "palvex_pdf/core/office_xml.h"

namespace app {

namespace {

bool legalXmlCodePoint(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

QString legalXmlText(QStringView text)
{
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A complete pair encodes 0x10000 to 0x10FFFF, all legal, so both halves are kept without
        // a range check.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            kept.append(c);
            kept.append(text[++i]);
        } else if (!c.isSurrogate() && legalXmlCodePoint(c.unicode())) {
            kept.append(c);
        }
    }
    return kept;
}

QString xmlEscaped(QStringView text)
{
    QString escaped = legalXmlText(text);
    // The ampersand must go first: replaced later, it would turn the "&lt;" made from "<" into
    // "&amp;lt;".
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    escaped.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    escaped.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    return escaped;
}

} // namespace app
