/*
 * Builds a dialog around one counted text field and turns its outcome into an optional string. The
 * confirming button, the submit handler and Enter in the field all go through submit(), so the
 * text is trimmed in one place. askFolderName() wraps the dialog in a coroutine whose caller
 * simply awaits the name.
 */
#include "palvex_pdf/ui/kit/folder_name_dialog.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/counted_text_field.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"

#include <QLineEdit>

namespace app {

FolderNameDialog::FolderNameDialog(QWidget* context, const QString& titleKey, const QString& confirmKey, const QString& existing,
                                   FolderNameDialogOptions options)
{
    setObjectName(QStringLiteral("folder-name-dialog"));
    titleLabel()->setText(app::tr(context, titleKey));
    field_ = new CountedTextField(maxNameLength);
    field_->setObjectName(QStringLiteral("folder-name-field"));
    field_->setPlaceholderText(app::tr(context, options.labelKey));
    field_->lineEdit()->setAccessibleName(app::tr(context, options.labelKey));
    field_->setText(existing);
    // Connected after setText(), so filling in the existing name is not reported as a change made
    // by the user.
    if (options.onChanged) {
        connect(field_->lineEdit(), &QLineEdit::textChanged, this, std::move(options.onChanged));
    }
    setContent(field_, 320);
    // finish() without a value is the cancelled outcome, distinct from an empty name.
    addAction(AppButton::Variant::text, app::tr(context, QStringLiteral("common.cancel")), [this] { finish(); })
        ->setObjectName(QStringLiteral("folder-name-cancel"));
    addAction(AppButton::Variant::filled, app::tr(context, confirmKey), [this] { submit(); })
        ->setObjectName(QStringLiteral("folder-name-confirm"));
    setSubmitHandler([this] { submit(); });
    connect(field_->lineEdit(), &QLineEdit::returnPressed, this, [this] { submit(); });
}

// A field holding only spaces answers an empty string, so callers have to check for that
// themselves.
void FolderNameDialog::submit() { finish(field_->text().trimmed()); }

QCoro::Task<std::optional<QString>> askFolderName(QWidget* context, QString titleKey, QString confirmKey, QString existing,
                                                  FolderNameDialogOptions options)
{
    co_return co_await showDialog<QString>(context, new FolderNameDialog(context, titleKey, confirmKey, existing, std::move(options)));
}

} // namespace app
