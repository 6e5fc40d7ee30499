#include "palvex_pdf/pdf/page_range_parser.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_name_rules.h"

#include <QSet>

#include <charconv>
#include <optional>

namespace app {
namespace {

// The space allowed around the dash of a range: Unicode white space as names are trimmed, except
// NEXT LINE (U+0085), as the \s of ECMAScript patterns reads it; items themselves are trimmed
// of all of it.
bool isSpaceAroundDash(char16_t c) { return c != 0x85 && library_names::isWhiteSpace(c); }

bool isAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

// Moves `at` past a run of ASCII digits and returns the run; empty when there is none.
QStringView digitsAt(QStringView text, qsizetype& at)
{
    const qsizetype start = at;
    while (at < text.size() && isAsciiDigit(text[at])) {
        ++at;
    }
    return text.sliced(start, at - start);
}

struct RangeItem {
    QStringView first;
    QStringView second;
};

// Digits, optionally followed by white space, a dash, white space and digits, and nothing more.
std::optional<RangeItem> matchItem(QStringView item)
{
    qsizetype at = 0;
    RangeItem parts{digitsAt(item, at), {}};
    if (parts.first.isEmpty()) {
        return std::nullopt;
    }
    if (at == item.size()) {
        return parts;
    }
    while (at < item.size() && isSpaceAroundDash(item[at].unicode())) {
        ++at;
    }
    if (at == item.size() || item[at] != u'-') {
        return std::nullopt;
    }
    ++at;
    while (at < item.size() && isSpaceAroundDash(item[at].unicode())) {
        ++at;
    }
    parts.second = digitsAt(item, at);
    if (parts.second.isEmpty() || at != item.size()) {
        return std::nullopt;
    }
    return parts;
}

qint64 pageNumber(QStringView digits)
{
    const QByteArray latin = digits.toLatin1();
    qint64 value = 0;
    const auto [end, error] = std::from_chars(latin.constData(), latin.constData() + latin.size(), value);
    if (error != std::errc() || end != latin.constData() + latin.size()) {
        throw FormatException(QStringLiteral("Invalid radix-10 number: ") + digits.toString());
    }
    return value;
}

} // namespace

QList<qint64> parsePageNumbers(const QString& input, qint64 pageCount)
{
    if (pageCount < 1) {
        throw ArgumentError(QStringLiteral("pageCount"), QStringLiteral("must be positive"), QString::number(pageCount));
    }
    if (library_names::trimmed(input).isEmpty()) {
        throw FormatException(QStringLiteral("Escribe al menos un número de página."));
    }
    QList<qint64> indices;
    QSet<qint64> seen;
    for (const QStringView raw : QStringView(input).tokenize(u',')) {
        const QString text = library_names::trimmed(raw.toString());
        const auto item = matchItem(text);
        if (!item) {
            throw FormatException(QStringLiteral("Usa números separados por comas, por ejemplo 1,3-5."));
        }
        const qint64 start = pageNumber(item->first);
        const qint64 end = item->second.isEmpty() ? start : pageNumber(item->second);
        if (start < 1 || end < start || end > pageCount) {
            throw FormatException(QStringLiteral("Elige páginas entre 1 y %1, en orden ascendente dentro de cada rango.").arg(pageCount));
        }
        for (qint64 page = start; page <= end; ++page) {
            if (seen.contains(page - 1)) {
                throw FormatException(QStringLiteral("La página %1 aparece más de una vez.").arg(page));
            }
            seen.insert(page - 1);
            indices.append(page - 1);
        }
    }
    return indices;
}

} // namespace app
