// Guards the library's name rules: document and folder names differ in trimming, suffix, forbidden characters and length.
#include "library_fixtures.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_name_rules.h"

#include <gtest/gtest.h>

namespace app::testing {
namespace {

// The stored name, or "!" when the rule refuses it.
QString documentName(const QString& given)
{
    // A refusal becomes "!", which cannot be mistaken for a stored document name, since those end
    // in the PDF suffix.
    try {
        return library_names::normalizedDocumentName(given);
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), QStringLiteral("name"));
        EXPECT_EQ(e.message(), QStringLiteral("Nombre de PDF no válido"));
        // The error must carry the text as it was given, before trimming.
        EXPECT_EQ(e.value(), given);
        return QStringLiteral("!");
    }
}

// Here "!" could also be a real folder name, so no case should use a name that is stored as "!".
QString folderName(const QString& given)
{
    try {
        return library_names::normalizedFolderName(given);
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Nombre de carpeta no válido"));
        EXPECT_EQ(e.value(), given);
        return QStringLiteral("!");
    }
}

TEST(LibraryNamesTest, DocumentNames)
{
    // With the four characters of ".pdf" this reaches 120, the longest stored name accepted; one
    // more n makes 121 and is refused.
    const QString n116(116, QLatin1Char('n'));
    // One character outside the basic plane, held as two UTF-16 units: 114 + 2 + 4 gives 120 and
    // passes, 115 + 2 + 4 gives 121 and fails.
    const QString kEmoji = QString::fromUtf8("\xF0\x9F\x93\x84");
    // An existing suffix is kept in its own case, so report.PDF gains nothing. A suffix with no
    // name before it is refused, also after trimming.
    const struct {
        QString given;
        QString stored;
    } cases[] = {
        {QStringLiteral("  Report  "), QStringLiteral("Report.pdf")},
        {QStringLiteral("report.PDF"), QStringLiteral("report.PDF")},
        {QString(QChar(0xFEFF)) + QStringLiteral("Informe") + QChar(0x3000), QStringLiteral("Informe.pdf")},
        {QStringLiteral("año 2024"), QStringLiteral("año 2024.pdf")},
        {n116, n116 + QStringLiteral(".pdf")},
        {n116 + QLatin1Char('n'), QStringLiteral("!")},
        {n116 + QStringLiteral(".pdf"), n116 + QStringLiteral(".pdf")},
        {QString(117, QLatin1Char('n')) + QStringLiteral(".pdf"), QStringLiteral("!")},
        // Lengths count UTF-16 code units: the emoji counts twice.
        {QString(114, QLatin1Char('n')) + kEmoji, QString(114, QLatin1Char('n')) + kEmoji + QStringLiteral(".pdf")},
        {QString(115, QLatin1Char('n')) + kEmoji, QStringLiteral("!")},
        {QStringLiteral("fin."), QStringLiteral("!")},
        {QStringLiteral(".pdf"), QStringLiteral("!")},
        {QStringLiteral(" .PDF "), QStringLiteral("!")},
        {QStringLiteral("."), QStringLiteral("!")},
        {QStringLiteral(".."), QStringLiteral("!")},
        {QString(), QStringLiteral("!")},
        {QStringLiteral(" \t "), QStringLiteral("!")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(documentName(c.given), c.stored) << c.given.toStdString();
    }
    // Each character stands between two letters, so trimming cannot remove it before the check.
    // The failure output gives its number because some of them are not printable.
    for (const QChar forbidden : QStringLiteral("/\\<>:\"|?*\x7F\x01\x1F")) {
        EXPECT_EQ(documentName(QStringLiteral("a") + forbidden + QStringLiteral("b")), QStringLiteral("!")) << static_cast<int>(forbidden.unicode());
    }
}

TEST(LibraryNamesTest, FolderNames)
{
    const struct {
        QString given;
        QString stored;
        // False for a name that is only acceptable after trimming: "  Work  " is stored as "Work"
        // but is not valid as given.
        bool validAsGiven;
    } cases[] = {
        {QStringLiteral("Trabajo"), QStringLiteral("Trabajo"), true},
        {QStringLiteral("  Work  "), QStringLiteral("Work"), false},
        {QString(QChar(0xFEFF)) + QStringLiteral("Work"), QStringLiteral("Work"), false},
        {QStringLiteral("a:b?*<>|\""), QStringLiteral("a:b?*<>|\""), true},
        {QStringLiteral("fin."), QStringLiteral("fin."), true},
        {QString(120, QLatin1Char('f')), QString(120, QLatin1Char('f')), true},
        {QString(121, QLatin1Char('f')), QStringLiteral("!"), false},
        {QStringLiteral("a/b"), QStringLiteral("!"), false},
        {QStringLiteral("a\\b"), QStringLiteral("!"), false},
        {QStringLiteral("a\tb"), QStringLiteral("!"), false},
        {QStringLiteral("a\x7F"), QStringLiteral("a\x7F"), true},
        {QStringLiteral("."), QStringLiteral("!"), false},
        {QStringLiteral(".."), QStringLiteral("!"), false},
        {QStringLiteral("   "), QStringLiteral("!"), false},
    };
    // Both functions run on the same input, which keeps them in agreement. Unlike document names,
    // folder names may hold a colon, a final dot or \x7F, while slashes, the backslash and the tab
    // are refused.
    for (const auto& c : cases) {
        EXPECT_EQ(folderName(c.given), c.stored) << c.given.toStdString();
        EXPECT_EQ(library_names::isValidFolderName(c.given), c.validAsGiven) << c.given.toStdString();
    }
}

} // namespace
} // namespace app::testing
