/*
 * Puts the texts into an AppDialog, shows it and suspends until it closes. Each button finishes
 * the dialog with its own bool; a dismissal carries no bool, so showDialog() yields nullopt, which
 * becomes false.
 */
#include "palvex_pdf/ui/kit/confirm_dialog.h"

#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"

#include <QLabel>

namespace app {

QCoro::Task<bool> askConfirmation(QWidget* context, ConfirmDialogTexts texts)
{
    auto* dialog = new AppDialog;
    dialog->setObjectName(texts.name);
    dialog->titleLabel()->setText(texts.title);
    auto* body = new QLabel(texts.body);
    body->setObjectName(texts.name + QStringLiteral("-body"));
    body->setWordWrap(true);
    dialog->setContent(body, texts.width);
    // Capturing the raw pointer works because the button is the dialog's child and cannot outlive
    // it.
    dialog->addAction(AppButton::Variant::text, texts.cancel, [dialog] { dialog->finish(false); })
        ->setObjectName(texts.name + QStringLiteral("-cancel"));
    dialog->addAction(AppButton::Variant::filled, texts.confirm, [dialog] { dialog->finish(true); })
        ->setObjectName(texts.name + QStringLiteral("-confirm"));
    QCoro::Task<std::optional<bool>> showing = showDialog<bool>(context, dialog);
    const std::optional<bool> answer = co_await std::move(showing);
    co_return answer.value_or(false);
}

} // namespace app
