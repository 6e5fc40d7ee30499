/*
 * Decides which ids and names the library accepts and turns typed names into their stored form.
 * The normalizing functions trim first and validate the trimmed text, but put the original text in
 * the error they throw. Document and folder names share the trimming and the length limit, while
 * their sets of refused characters differ.
 */
#include "palvex_pdf/data/library_name_rules.h"

#include "palvex_pdf/core/errors.h"

#include <algorithm>

namespace app::library_names {
namespace {

bool isControl(char16_t c) { return c <= 0x1F; }

bool isForbiddenInDocumentName(char16_t c)
{
    static constexpr char16_t kForbidden[] = u"/\\<>:\"|?*\x7F";
    // One is subtracted from the array size to leave out the terminating null of the literal; the
    // null character is refused by isControl instead.
    return isControl(c) || std::char_traits<char16_t>::find(kForbidden, std::size(kForbidden) - 1, c) != nullptr;
}

// Folder names may hold characters that document names refuse, such as a colon or a question mark.
bool isForbiddenInFolderName(char16_t c) { return isControl(c) || c == '/' || c == '\\'; }

template <typename Pred> bool containsAny(const QString& text, Pred pred)
{
    return std::any_of(text.begin(), text.end(), [&](QChar c) { return pred(c.unicode()); });
}

} // namespace

bool isLowerHex(QStringView text, qsizetype length)
{
    return text.size() == length && std::all_of(text.begin(), text.end(), [](QChar c) {
               const char16_t u = c.unicode();
               return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f');
           });
}

bool isDocumentId(QStringView text) { return isLowerHex(text, 64); }

bool isFolderId(QStringView text) { return isLowerHex(text, 32); }

bool isWhiteSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

QString trimmed(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Text made only of white space moves begin up to end, so the second loop does not run and the
    // result is empty.
    while (begin < end && isWhiteSpace(text[begin].unicode())) {
        ++begin;
    }
    while (end > begin && isWhiteSpace(text[end - 1].unicode())) {
        --end;
    }
    return text.mid(begin, end - begin);
}

QString normalizedDocumentName(const QString& name)
{
    const QString trimmedName = trimmed(name);
    const bool hasSuffix = trimmedName.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    // "Informe.PDF" keeps its suffix as typed, while "informe" becomes "informe.pdf".
    const QString candidate = hasSuffix ? trimmedName : trimmedName + QStringLiteral(".pdf");
    // The limit applies after the suffix is added: 116 characters without one give 120 and pass,
    // 117 give 121 and are refused. A final dot is tested on the typed text, so "a." is refused
    // instead of becoming "a..pdf".
    const bool refused = trimmedName.isEmpty() || trimmedName == QLatin1String(".") || trimmedName == QLatin1String("..") ||
                         trimmedName.compare(QLatin1String(".pdf"), Qt::CaseInsensitive) == 0 || trimmedName.endsWith(QLatin1Char('.')) ||
                         containsAny(trimmedName, isForbiddenInDocumentName) || candidate.size() > kMaxNameLength;
    if (refused) {
        throw ArgumentError(QStringLiteral("name"), QStringLiteral("Nombre de PDF no válido"), name);
    }
    return candidate;
}

bool isValidFolderName(const QString& name)
{
    // Comparing with the trimmed form refuses white space at either end, so a stored name comes
    // through normalizedFolderName unchanged.
    return !name.isEmpty() && trimmed(name) == name && name.size() <= kMaxNameLength && name != QLatin1String(".") && name != QLatin1String("..") &&
           !containsAny(name, isForbiddenInFolderName);
}

QString normalizedFolderName(const QString& name)
{
    QString candidate = trimmed(name);
    if (!isValidFolderName(candidate)) {
        throw ArgumentError(QStringLiteral("name"), QStringLiteral("Nombre de carpeta no válido"), name);
    }
    return candidate;
}

} // namespace app::library_names
