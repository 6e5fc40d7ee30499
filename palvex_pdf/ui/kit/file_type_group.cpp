#include "palvex_pdf/ui/kit/file_type_group.h"

namespace app {

namespace {

// "pdf" -> "[pP][dD][fF]"; characters without a case stay as they are, wildcard characters are
// escaped so an extension is never a pattern of its own.
QString anyCasePattern(const QString& extension)
{
    QString pattern;
    for (const QChar c : extension) {
        const QChar lower = c.toLower();
        const QChar upper = c.toUpper();
        if (lower != upper) {
            pattern += QLatin1Char('[') + lower + upper + QLatin1Char(']');
        } else if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char(']')) {
            pattern += QLatin1Char('[') + c + QLatin1Char(']');
        } else {
            pattern += c;
        }
    }
    return pattern;
}

} // namespace

FileTypeGroup FileTypeGroup::pdf()
{
    return {QStringLiteral("PDF"), {QStringLiteral("pdf")}, {QStringLiteral("application/pdf")}};
}

bool FileTypeGroup::matches(const QString& fileName) const
{
    for (const QString& extension : extensions) {
        if (fileName.endsWith(QLatin1Char('.') + extension, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

QString FileTypeGroup::nameFilter() const
{
    QStringList patterns;
    for (const QString& extension : extensions) {
        patterns << QStringLiteral("*.") + anyCasePattern(extension);
    }
    return QStringLiteral("%1 (%2)").arg(label, patterns.join(QLatin1Char(' ')));
}

} // namespace app
