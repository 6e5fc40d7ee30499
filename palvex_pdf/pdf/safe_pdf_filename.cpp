#include "palvex_pdf/pdf/safe_pdf_filename.h"

namespace app {
namespace {

constexpr qsizetype maxStemCodePoints = 176;
const QString fallbackStem = QStringLiteral("documento");
const QString pdfSuffix = QStringLiteral(".pdf");

bool isRefused(QChar c)
{
    return c.unicode() < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

void chopTrailingDotsAndSpaces(QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == u'.' || text[end - 1] == u' ')) {
        --end;
    }
    text.truncate(end);
}

// Cuts after `limit` code points, so a surrogate pair is never split and an emoji counts once.
void keepCodePoints(QString& text, qsizetype limit)
{
    qsizetype index = 0;
    for (qsizetype counted = 0; index < text.size() && counted < limit; ++counted) {
        const bool pair = text[index].isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate();
        index += pair ? 2 : 1;
    }
    text.truncate(index);
}

} // namespace

QString safePdfFilename(const QString& name)
{
    QString text = name;
    text.replace(u'\\', u'/');
    text = text.section(u'/', -1).trimmed();
    for (QChar& c : text) {
        if (isRefused(c)) {
            c = u'_';
        }
    }
    chopTrailingDotsAndSpaces(text);
    if (text.isEmpty()) {
        text = fallbackStem;
    }
    if (text.endsWith(pdfSuffix, Qt::CaseInsensitive)) {
        text.chop(pdfSuffix.size());
    }
    keepCodePoints(text, maxStemCodePoints);
    chopTrailingDotsAndSpaces(text);
    return (text.isEmpty() ? fallbackStem : text) + pdfSuffix;
}

} // namespace app
