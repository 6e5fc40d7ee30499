/*
 * Describes a kind of file by its extensions, both to test a file name and to build a dialog
 * filter.
 */
#include "palvex_pdf/ui/kit/file_type_group.h"

namespace app {

FileTypeGroup FileTypeGroup::pdf()
{
    return {QStringLiteral("PDF"), {QStringLiteral("pdf")}, {QStringLiteral("application/pdf")}};
}

bool FileTypeGroup::matches(const QString& fileName) const
{
    for (const QString& extension : extensions) {
        // The dot is part of the match, so "notpdf" is refused.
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
        // Two extensions, png and jpg, give "*.png *.jpg" inside the brackets.
        patterns << QStringLiteral("*.") + extension;
    }
    return QStringLiteral("%1 (%2)").arg(label, patterns.join(QLatin1Char(' ')));
}

} // namespace app
