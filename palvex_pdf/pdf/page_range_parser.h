#pragma once

#include <QList>
#include <QString>

namespace app {

// Turns the page list a user types, such as "1,3-5", into zero-based page indices in the order
// typed. Items are separated by commas and trimmed; an item is a page number or two joined by a
// dash, with optional white space around the dash; numbers are ASCII digits, leading zeros allowed.
//
// A `pageCount` below 1 is an ArgumentError. Every fault of the text is a FormatException whose
// Spanish message is meant to be shown as it stands; the first faulty item decides it. A number
// too large for 64 bits fails in its conversion, with a FormatException of its own.
[[nodiscard]] QList<qint64> parsePageNumbers(const QString& input, qint64 pageCount);

} // namespace app
