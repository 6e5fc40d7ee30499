#pragma once

#include "palvex_pdf/core/errors.h"

#include <QString>

namespace app::testing {

// The text of the FormatException a call ends with, or "(no failure)" when it succeeds; a table
// of cases then compares one text per row.
template <typename Call> QString formatFailureOf(Call&& call)
{
    try {
        call();
    } catch (const FormatException& error) {
        return error.message();
    }
    return QStringLiteral("(no failure)");
}

} // namespace app::testing
