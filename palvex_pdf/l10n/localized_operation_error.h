#pragma once

#include "palvex_pdf/l10n/app_strings.h"

#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace app {

// Turns any failure into one user message in the strings' language. Rules, first match wins:
// a text is shown as it is; conversion codes; host channel errors by code (then message);
// WebDAV failures by kind; network failures; file-system failures by errno; format, argument and
// unsupported errors by their (Spanish or English) message fragments; everything else reads
// "feedback.actionFailed". Never throws.
QString localizedOperationError(const AppStrings& strings, const std::exception& error);
QString localizedOperationError(const AppStrings& strings, const std::exception_ptr& error);
// A failure that is already a user text.
QString localizedOperationError(const AppStrings& strings, const QString& error);

// The library's Spanish recovery notice in the strings' language.
QString localizedRecoveryNotice(const AppStrings& strings, const QString& notice);

// Extension point for failure kinds of later layers (the account service, ...): a rule answers
// a message for the failures it knows and nothing for the rest. Registered rules are tried in
// registration order after every built-in rule, before the generic "feedback.actionFailed".
// Register at start-up, on the UI thread.
using OperationErrorRule = std::function<std::optional<QString>(const AppStrings&, const std::exception&)>;
void addOperationErrorRule(OperationErrorRule rule);

} // namespace app
