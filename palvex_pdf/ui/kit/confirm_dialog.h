#pragma once

#include <QCoroTask>
#include <QString>

class QWidget;

namespace app {

// A question with two answers: a title, a body, a cancelling and a confirming button. Texts are
// finished (already looked up); the dialog and its parts are named after `name` ("-body",
// "-cancel", "-confirm") so tests find them.
struct ConfirmDialogTexts {
    QString name;
    QString title;
    QString body;
    QString cancel;
    QString confirm;
    int width = 380;
};

// True only when the confirming button was pressed; Esc, a click outside and cancel answer false.
QCoro::Task<bool> askConfirmation(QWidget* context, ConfirmDialogTexts texts);

} // namespace app
