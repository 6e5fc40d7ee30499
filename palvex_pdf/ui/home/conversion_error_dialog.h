#pragma once

#include <QCoroTask>

#include <exception>

class QWidget;

namespace app {

// The dialog that reports a failed conversion to PDF over the window of `context`: the title
// "home.conversionErrorTitle", the localised message as text the user can select and copy, and
// one "common.close" action; a click outside closes it too. Completes when it is closed.
QCoro::Task<> showConversionErrorDialog(QWidget* context, std::exception_ptr error);

} // namespace app
