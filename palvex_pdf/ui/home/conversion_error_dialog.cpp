/*
 * Builds the whole error dialog first, with its texts looked up through `context`, and only then
 * shows it and waits for it to close.
 */
#include "palvex_pdf/ui/home/conversion_error_dialog.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/localized_operation_error.h"
#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"

#include <QLabel>

namespace app {

QCoro::Task<> showConversionErrorDialog(QWidget* context, std::exception_ptr error)
{
    auto* dialog = new AppDialog;
    dialog->setObjectName(QStringLiteral("home-conversion-error"));
    dialog->titleLabel()->setText(app::tr(context, QStringLiteral("home.conversionErrorTitle")));
    auto* message = new QLabel(localizedOperationError(AppStrings::of(context), error));
    message->setObjectName(QStringLiteral("home-conversion-error-message"));
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    dialog->setContent(message, 420);
    // finish() ends the wait below; the value true only says that the dialog was closed.
    dialog->addAction(AppButton::Variant::text, app::tr(context, QStringLiteral("common.close")), [dialog] { dialog->finish(true); })
        ->setObjectName(QStringLiteral("home-conversion-error-close"));
    (void)co_await showDialog<bool>(context, dialog);
}

} // namespace app
