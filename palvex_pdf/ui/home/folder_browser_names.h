#pragma once

#include <QFont>
#include <QString>

#include <functional>

namespace app::detail {

// The order and the search of library names: lower case (the Unicode mapping, the same in every
// language), a fixed table of accented Latin letters folded to the plain letter, and the combining
// marks U+0300–U+036F removed, so "É", "é" and "e" + U+0301 share one key. Nothing else is
// normalised: "ß", "æ", "œ" and letters outside the table stay as they are.
QString alphabeticalKey(const QString& text);

// The key the move-destination dialog orders folder names by; the same key as alphabeticalKey.
inline QString nameKey(const QString& text) { return alphabeticalKey(text); }

// Keys compared by UTF-16 code units, then the lower-cased texts, so "elan" comes before "Élan".
// Negative, zero or positive like a string comparison.
int compareAlphabetically(const QString& a, const QString& b);

// The order of the browser's documents: compareAlphabetically of the names, then the ids, so
// names equal up to case keep one order from one build to the next.
int compareDocumentsAlphabetically(const QString& nameA, const QString& idA, const QString& nameB, const QString& idB);

// A name shortened to fit one line of `maxWidth` pixels: the name itself when it fits, else the
// longest beginning that fits, "…" and the end (at most 12 code points, so the extension stays).
// Works on code points, never splitting a surrogate pair. `fits` decides for each candidate.
QString compactFilename(const QString& name, const std::function<bool(const QString&)>& fits);

// The same, measured with one reused one-line text layout in `font` and `direction`.
// `layoutsUsed`, when given, receives the number of candidates laid out.
QString compactFilename(const QString& name, const QFont& font, qreal maxWidth, Qt::LayoutDirection direction,
                        int* layoutsUsed = nullptr);

} // namespace app::detail
