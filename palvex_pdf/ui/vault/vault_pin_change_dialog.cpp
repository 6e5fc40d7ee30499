/*
 * Runs the form through which the vault's PIN is replaced. showVaultPinChangeDialog first reads
 * the stored PIN format, since the field for the current PIN is built for it, then shows the form
 * and waits for its answer. Saving copies the fields into SecureBytes, validates them, and hands
 * the change either to the account coordinator or to the vault's own prepare and commit steps.
 * saving_ blocks input and a second save, while closing_ makes active() false, which a running
 * change sees through stillActive. The dialog can disappear during an await, so the task keeps its
 * own shared pointers and a guarded pointer to the dialog.
 */
#include "palvex_pdf/ui/vault/vault_pin_change_dialog.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/ui/account/velmora_account_page_parts.h"
#include "palvex_pdf/ui/kit/after_next_frame.h"
#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/linear_progress_line.h"
#include "palvex_pdf/ui/kit/scroll_column.h"
#include "palvex_pdf/ui/kit/segmented_control.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/vault/vault_pin_change_copy.h"
#include "palvex_pdf/ui/vault/vault_pin_text.h"
#include "palvex_pdf/vault/vault_exceptions.h"
#include "palvex_pdf/vault/vault_repository.h"
#include "palvex_pdf/vault_sync/account_vault_pin_change.h"

#include <QKeyEvent>
#include <QPointer>
#include <QToolButton>

namespace app {
namespace {

constexpr int dialogWidth = 460;

// Indexed by segment, so the order must match the segments built in the constructor and optionKeys
// in applyTexts: index 0 is digits4, index 2 is alphanumeric8.
const VaultPinFormat formats[] = {VaultPinFormat::digits4, VaultPinFormat::digits6, VaultPinFormat::alphanumeric8};

class VaultPinChangeDialog : public AppDialog {
public:
    VaultPinChangeDialog(QWidget* context, VaultPinChangeRequest request, VaultPinFormat currentFormat)
        : context_(context), request_(std::move(request)), currentFormat_(currentFormat)
    {
        setObjectName(QStringLiteral("vault-pin-change-dialog"));
        auto* content = new QWidget();
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);

        body_ = formText(TextRole::bodyMedium, content);
        body_->setObjectName(QStringLiteral("vault-pin-change-body"));
        column->addWidget(body_);
        current_ = pinEditor(QStringLiteral("vault-pin-change-current"), currentFormat_, content);
        currentField_ = accountField(current_, QStringLiteral("current"), {}, content, &VaultPinChangeCopy::of);
        column->addWidget(currentField_);

        formatLabel_ = formText(TextRole::labelLarge, content);
        formatLabel_->setObjectName(QStringLiteral("vault-pin-change-format-label"));
        column->addWidget(formatLabel_);
        format_ = new SegmentedControl({{QStringLiteral("vault-pin-change-format-4"), QString()},
                                        {QStringLiteral("vault-pin-change-format-6"), QString()},
                                        {QStringLiteral("vault-pin-change-format-8"), QString()}},
                                       1, content);
        format_->setObjectName(QStringLiteral("vault-pin-change-format"));
        connect(format_, &SegmentedControl::selectionChanged, this, [this](int index) { selectFormat(index); });
        column->addWidget(format_);
        rule_ = formText(TextRole::bodySmall, content);
        rule_->setObjectName(QStringLiteral("vault-pin-change-rule"));
        column->addWidget(rule_);

        next_ = pinEditor(QStringLiteral("vault-pin-change-new"), newFormat_, content);
        nextField_ = accountField(next_, QStringLiteral("new"), {}, content, &VaultPinChangeCopy::of);
        column->addWidget(nextField_);
        repeat_ = pinEditor(QStringLiteral("vault-pin-change-repeat"), newFormat_, content);
        repeatField_ = accountField(repeat_, QStringLiteral("repeat"), {}, content, &VaultPinChangeCopy::of);
        column->addWidget(repeatField_);

        error_ = formText(TextRole::bodyMedium, content);
        error_->setObjectName(QStringLiteral("vault-pin-change-error"));
        error_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(AppTheme::current().colors().error)));
        column->addWidget(error_);
        progress_ = new LinearProgressLine(content);
        progress_->setObjectName(QStringLiteral("vault-pin-change-progress"));
        column->addWidget(progress_);
        savingText_ = formText(TextRole::bodySmall, content);
        savingText_->setObjectName(QStringLiteral("vault-pin-change-saving"));
        column->addWidget(savingText_);
        column->addStretch(1);
        auto* scroll = new ScrollColumn(content, dialogWidth);
        scroll->setObjectName(QStringLiteral("vault-pin-change-scroll"));
        setContent(scroll, dialogWidth);

        cancel_ = addAction(AppButton::Variant::text, QString(), [this] { cancel(); });
        cancel_->setObjectName(QStringLiteral("vault-pin-change-cancel"));
        save_ = addAction(AppButton::Variant::filled, QString(), [this] { save(); });
        save_->setObjectName(QStringLiteral("vault-pin-change-save"));
        setSubmitHandler([this] { save(); });

        // The dialog closes once the vault locks under it (an idle expiry, the lock button).
        if (request_.vault) {
            // The signal alone is not taken as a lock: only a vault that is no longer unlocked
            // closes the dialog. With the dialog as context object, the connection ends when the
            // dialog is destroyed.
            connect(request_.vault.get(), &VaultRepository::changed, this, [this] {
                if (!request_.vault->isUnlocked()) {
                    closeForSessionChange();
                }
            });
        }
        // Comes after all widgets and both buttons exist, because applyTexts dereferences each of
        // them without a null check.
        TextBinding::bind(this, [this] { applyTexts(); });
        refresh();
    }

    // The editors are child widgets, which the base class destroys only after this body has run,
    // so they can still be emptied here.
    ~VaultPinChangeDialog() override { emptyFields(); }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Escape is accepted even while a change runs, so the base class never sees it and cannot
        // close the dialog in the middle of a save.
        if (event->key() == Qt::Key_Escape) {
            if (!saving_) {
                finish(false);
            }
            event->accept();
            return;
        }
        AppDialog::keyPressEvent(event);
    }

private:
    static QLineEdit* pinEditor(const QString& name, VaultPinFormat format, QWidget* parent)
    {
        QLineEdit* editor = namedEditor(name, parent);
        setUpPinField(editor, format);
        return editor;
    }

    [[nodiscard]] QString text(const QString& key) const { return VaultPinChangeCopy::of(this, key); }

    // The dialog is shown, not closing, the vault unlocked, and its caller still current.
    [[nodiscard]] bool active() const
    {
        // The order matters: the vault pointer is tested before it is used, and so is the
        // callback. A request without isActive counts as current; one without a vault never does.
        return !closing_ && request_.vault && request_.vault->isUnlocked() && (!request_.isActive || request_.isActive());
    }

    // Error members hold text keys rather than finished texts, so running this again after a
    // language change also translates the messages already on screen.
    void applyTexts()
    {
        titleLabel()->setText(text(QStringLiteral("title")));
        body_->setText(text(QStringLiteral("body")));
        formatLabel_->setText(text(QStringLiteral("format")));
        format_->setAccessibleName(formatLabel_->text());
        const QString optionKeys[] = {QStringLiteral("four"), QStringLiteral("six"), QStringLiteral("eight")};
        for (int i = 0; i < 3; ++i) {
            format_->button(i)->setText(text(optionKeys[i]));
        }
        rule_->setText(text(QStringLiteral("rule")));
        savingText_->setText(text(QStringLiteral("saving")));
        cancel_->setText(text(QStringLiteral("cancel")));
        save_->setText(text(QStringLiteral("save")));
        error_->setText(errorKey_ ? text(*errorKey_) : QString());
        // The fields' messages follow the language too.
        currentField_->setErrorText(fieldText(currentError_));
        nextField_->setErrorText(fieldText(nextError_));
        repeatField_->setErrorText(fieldText(repeatError_));
    }

    [[nodiscard]] std::optional<QString> fieldText(const std::optional<QString>& key) const
    {
        return key ? std::optional<QString>(text(*key)) : std::nullopt;
    }

    // Derives the whole visible state from saving_, newFormat_ and the error keys. Nothing
    // observes those members, so code that changes them has to call this afterwards.
    void refresh()
    {
        format_->setEnabled(!saving_);
        for (QLineEdit* editor : {current_, next_, repeat_}) {
            editor->setEnabled(!saving_);
        }
        rule_->setVisible(newFormat_ == VaultPinFormat::alphanumeric8);
        error_->setVisible(errorKey_.has_value());
        progress_->setVisible(saving_);
        savingText_->setVisible(saving_);
        cancel_->setEnabled(!saving_);
        save_->setEnabled(!saving_);
        applyTexts();
    }

    // Switching format discards both new entries and their errors, as well as the general error,
    // but leaves the current PIN and its message alone, since that field keeps the stored format.
    void selectFormat(int index)
    {
        if (saving_ || index < 0 || index >= 3) {
            return;
        }
        newFormat_ = formats[index];
        for (QLineEdit* editor : {next_, repeat_}) {
            // Cleared before the new validator and length are set, because an entry such as eight
            // letters would not fit a digits-only format.
            setPinFieldText(editor, SecureBytes());
            setUpPinField(editor, newFormat_);
        }
        nextError_.reset();
        repeatError_.reset();
        errorKey_.reset();
        refresh();
    }

    void cancel()
    {
        if (!saving_) {
            finish(false);
        }
    }

    void emptyFields()
    {
        for (QLineEdit* editor : {current_, next_, repeat_}) {
            setPinFieldText(editor, SecureBytes());
        }
    }

    // Every field's rule, each field showing its own message; true when all hold.
    bool validate(const SecureBytes& current, const SecureBytes& next, const SecureBytes& repeat)
    {
        // Every check starts from no message, so a field corrected since the last attempt loses
        // its old error on the next refresh.
        currentError_.reset();
        nextError_.reset();
        repeatError_.reset();
        if (!currentFormat_.accepts(current.view())) {
            currentError_ = QStringLiteral("invalidCurrent");
        }
        // The format and the vault's own rule for new PINs must both accept the entry. Equality
        // with the current PIN is tested only for an otherwise valid one, so a field shows one
        // message at a time.
        if (!newFormat_.accepts(next.view()) || !VaultRepository::isValidNewPin(next.view())) {
            nextError_ = QStringLiteral("invalidNew");
        } else if (next == current) {
            nextError_ = QStringLiteral("same");
        }
        // Checked whatever the outcome for the new PIN: an invalid new PIN repeated differently
        // marks both fields.
        if (!(repeat == next)) {
            repeatError_ = QStringLiteral("mismatch");
        }
        return !currentError_ && !nextError_ && !repeatError_;
    }

    // A QCoro task starts running as soon as it is called and carries on after its handle is
    // dropped, so nothing needs to wait for it here.
    void save()
    {
        QCoro::Task<> saving = saveTask();
        (void)saving;
    }

    // Validates, then runs the change by one of two routes and settles the dialog. Code before the
    // first co_await runs synchronously; after one, members may be touched only once self has been
    // checked.
    QCoro::Task<> saveTask()
    {
        // Covers a repeated submit while a change runs, and a submit after the vault locked or the
        // caller went away.
        if (saving_ || !active()) {
            co_return;
        }
        SecureBytes current = vaultPinBytes(current_->text());
        SecureBytes next = vaultPinBytes(next_->text());
        const bool valid = validate(current, next, vaultPinBytes(repeat_->text()));
        if (!valid) {
            refresh();
            co_return;
        }
        // Without a coordinator the local route needs explicit permission. This is tested before
        // saving_ is set, so the form stays usable and shows the reason.
        if (!request_.coordinator && !request_.allowLocalChange) {
            errorKey_ = QStringLiteral("unavailable");
            refresh();
            co_return;
        }
        // Set before anything suspends, so a second click or submit arriving during an await
        // returns at the top of the task.
        saving_ = true;
        errorKey_.reset();
        refresh();
        const QPointer<VaultPinChangeDialog> self(this);
        // Held by the task: the dialog may go while a step runs.
        const std::shared_ptr<VaultRepository> vault = request_.vault;
        const std::shared_ptr<AccountVaultPinChangeCoordinator> coordinator = request_.coordinator;
        // Handed to the steps of the change so they can ask again at their own points. It yields
        // false once the dialog is destroyed, because self is tested before active() is called.
        const auto stillActive = [self] { return self && self->active(); };
        // Failures are stored rather than handled inside the catch block, so that one check of
        // self guards both the success and the failure path.
        std::exception_ptr failure;
        try {
            if (coordinator) {
                QCoro::Task<> changing = coordinator->change(std::move(current), stillActive, std::move(next), *vault);
                co_await std::move(changing);
            } else {
                // The lock state is asked again right before the local change begins; throwing
                // sends the case through the same failure handling as errors from the vault.
                if (!vault->isUnlocked()) {
                    throw StateError(QStringLiteral("La Bóveda está bloqueada."));
                }
                // A vault paired with an instance is refused on the local route, even when
                // allowLocalChange is set, since its account envelopes are re-sealed only through
                // the coordinator.
                if (vault->pairedInstanceUrl()) {
                    throw StateError(QStringLiteral("A cloud-bound Vault requires its account coordinator."));
                }
                // A change an earlier attempt prepared and never finished goes first.
                QCoro::Task<std::optional<VaultPreparedPinChange>> finding = vault->loadPendingPinChange();
                std::optional<VaultPreparedPinChange> stale = co_await std::move(finding);
                if (stale) {
                    QCoro::Task<> cancelling = vault->cancelPreparedPinChange(std::move(*stale));
                    co_await std::move(cancelling);
                }
                // Two steps: preparing consumes both PIN buffers, and committing consumes the
                // prepared change. If this stops between them, the next local attempt looks for
                // the leftover with loadPendingPinChange and cancels it.
                QCoro::Task<VaultPreparedPinChange> preparing = vault->preparePinChange(std::move(current), stillActive, std::move(next));
                VaultPreparedPinChange prepared = co_await std::move(preparing);
                QCoro::Task<> committing = vault->commitPinChange(std::move(prepared), stillActive);
                co_await std::move(committing);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // The dialog was destroyed while a step ran. Reading saving_ or closing_ from here on
        // would touch freed memory.
        if (!self) {
            co_return;
        }
        if (!failure && active()) {
            finish(true);
            co_return;
        }
        if (failure) {
            // A failure that arrives once the vault is locked or the caller is gone is not worth a
            // message, so the dialog closes silently. Otherwise the failure is turned into a text
            // key and the form opens again for another try.
            if (!active()) {
                closeForSessionChange();
            } else {
                errorKey_ = vaultPinChangeFailureKey(failure);
            }
        }
        // A dialog already closing keeps saving_ as it was, so its controls are not enabled again
        // during its last moments.
        if (!closing_) {
            saving_ = false;
            refresh();
        }
    }

    // May be reached from both the vault's signal and a failing task, so closing_ lets only the
    // first call through. The fields are emptied at once, while the actual finish waits for a
    // later callback.
    void closeForSessionChange()
    {
        if (closing_) {
            return;
        }
        emptyFields();
        closing_ = true;
        refresh();
        const QPointer<VaultPinChangeDialog> self(this);
        afterNextFrame(this, [self] {
            if (!self || !self->closing_) {
                return;
            }
            const DialogOverlay* overlay = DialogOverlay::of(self);
            const std::vector<DialogOverlay*> open = overlay != nullptr ? DialogOverlay::openOver(overlay->parentWidget()) : std::vector<DialogOverlay*>();
            // Finishes only if this dialog's overlay is the last of those open over the same
            // parent, so a dialog opened above it is not disturbed.
            if (!open.empty() && open.back() == overlay) {
                self->finish(false);
            }
        });
    }

    QPointer<QWidget> context_;
    VaultPinChangeRequest request_;
    VaultPinFormat currentFormat_;
    // Equals formats[1], the index also given to the SegmentedControl, so the new fields match the
    // control before any selection is made.
    VaultPinFormat newFormat_ = VaultPinFormat::digits6;
    bool saving_ = false;
    bool closing_ = false;
    // Keys of the dialog's texts.
    std::optional<QString> errorKey_;
    // One text key per field; an empty optional means the field shows no message.
    std::optional<QString> currentError_;
    std::optional<QString> nextError_;
    std::optional<QString> repeatError_;

    QLabel* body_ = nullptr;
    QLineEdit* current_ = nullptr;
    LabeledField* currentField_ = nullptr;
    QLabel* formatLabel_ = nullptr;
    SegmentedControl* format_ = nullptr;
    QLabel* rule_ = nullptr;
    QLineEdit* next_ = nullptr;
    LabeledField* nextField_ = nullptr;
    QLineEdit* repeat_ = nullptr;
    LabeledField* repeatField_ = nullptr;
    QLabel* error_ = nullptr;
    LinearProgressLine* progress_ = nullptr;
    QLabel* savingText_ = nullptr;
    AppButton* cancel_ = nullptr;
    AppButton* save_ = nullptr;
};

} // namespace

// Rethrows the stored exception to sort it by type. The pointer must not be null, because
// rethrowing a null exception_ptr is undefined.
QString vaultPinChangeFailureKey(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const VaultWrongPinException&) {
        return QStringLiteral("wrong");
    } catch (const VaultPinLockedException&) {
        return QStringLiteral("locked");
    } catch (const VaultPinChangePendingException&) {
        return QStringLiteral("unconfirmed");
    } catch (const AccountVaultPinChangeException& error) {
        switch (error.failure()) {
        case AccountVaultPinChangeFailure::backendUnavailable:
            return QStringLiteral("backend");
        case AccountVaultPinChangeFailure::credentialUnavailable:
            return QStringLiteral("credential");
        case AccountVaultPinChangeFailure::changedElsewhere:
            return QStringLiteral("elsewhere");
        case AccountVaultPinChangeFailure::unconfirmed:
            return QStringLiteral("unconfirmed");
        // These two have no text of their own and leave the switch for the general key at the end,
        // as does any exception type not caught by name.
        case AccountVaultPinChangeFailure::signedOut:
        case AccountVaultPinChangeFailure::differentVault:
            break;
        }
    } catch (...) {
    }
    return QStringLiteral("failed");
}

// request.vault must be set, as it is dereferenced straight away. The answer is true only if the
// dialog finished with true; a dialog that ends without a result counts as false.
QCoro::Task<bool> showVaultPinChangeDialog(QWidget* context, VaultPinChangeRequest request)
{
    const QPointer<QWidget> guard(context);
    const std::shared_ptr<VaultRepository> vault = request.vault;
    QCoro::Task<std::optional<VaultPinFormat>> reading = vault->configuredPinFormat();
    // A vault that reports no configured format is treated as having a four-digit PIN.
    const VaultPinFormat currentFormat = (co_await std::move(reading)).value_or(VaultPinFormat::digits4);
    // Reading the format suspends, so the widget, the lock state and the caller are all checked
    // again before a dialog is created.
    if (!guard || !vault->isUnlocked() || (request.isActive && !request.isActive())) {
        co_return false;
    }
    auto* dialog = new VaultPinChangeDialog(guard, std::move(request), currentFormat);
    QCoro::Task<std::optional<bool>> showing = showDialog<bool>(guard, dialog, DialogOptions{.dismissible = false});
    co_return (co_await std::move(showing)).value_or(false);
}

} // namespace app
