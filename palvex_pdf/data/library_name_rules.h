#pragma once

#include <QString>
#include <QStringView>

// The library's rules for ids and for document and folder names. Lengths count UTF-16 code
// units; white space is the Unicode White_Space property plus U+FEFF.
namespace app::library_names {

constexpr qsizetype kMaxNameLength = 120;

// Exactly `length` characters of 0-9 and a-f.
bool isLowerHex(QStringView text, qsizetype length);
// 64 lower-case hex digits.
bool isDocumentId(QStringView text);
// 32 lower-case hex digits.
bool isFolderId(QStringView text);

bool isWhiteSpace(char16_t c);
QString trimmed(const QString& text);

// The stored form of a document name: trimmed, ".pdf" appended unless it already ends so in any
// case. Throws ArgumentError("name", "Nombre de PDF no válido", text).
QString normalizedDocumentName(const QString& name);

// Whether a folder name may be stored as it is (it is not trimmed here).
bool isValidFolderName(const QString& name);
// The trimmed name when valid; throws ArgumentError("name", "Nombre de carpeta no válido", text).
QString normalizedFolderName(const QString& name);

} // namespace app::library_names
