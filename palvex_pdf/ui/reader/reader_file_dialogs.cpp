/*
 * Asks the questions that the reader's file actions need answered: a new name, a destination for a
 * move, and whether a preview may be saved in order to move it. Each question is a coroutine that
 * builds a dialog, hands it to showDialog and waits for the value given to finish(). Cancelling a
 * rename or a destination calls finish() without a value, while the preview question answers with
 * a plain yes or no. A typed name has to pass validatePdfName before the rename dialog closes with
 * it, and the answer is trimmed but gets no extension here.
 */
#include "palvex_pdf/ui/reader/reader_file_dialogs.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace app {

namespace {

// Counts UTF-16 units with the extension included. A typed name of 116 units plus ".pdf" makes 120
// and passes; 117 units are refused.
constexpr int kLibraryNameLimit = 120;

// Refuses control characters, path separators and the other characters that Windows does not allow
// in file names.
bool forbiddenInPdfName(QChar c)
{
    const char16_t u = c.unicode();
    return u <= 0x1F || u == 0x7F || QStringView(u"/\\<>:\"|?*").contains(c);
}

// The label has no parent yet; the layout or dialog it is added to takes it over. Its colour is
// read from the theme once, when the label is built.
QLabel* readerDialogLabel(TextRole role, const QColor& color, bool wrap)
{
    auto* label = new QLabel();
    label->setFont(AppTheme::font(role));
    label->setWordWrap(wrap);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    return label;
}

} // namespace

// A button whose face is made of child labels. QLabel ignores mouse presses by default, so a click
// on the icon or the text reaches the row itself.
ReaderChoiceRow::ReaderChoiceRow(const QString& name, const QString& icon, const QString& titleKey, const QString& subtitleKey,
                                 QWidget* parent)
    : QAbstractButton(parent)
{
    const ColorScheme& colors = AppTheme::current().colors();
    setObjectName(name);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(16);
    auto* iconLabel = new QLabel(this);
    iconLabel->setFixedSize(24, 24);
    iconLabel->setPixmap(AppIcons::pixmap(icon, QSize(24, 24), colors.onSurfaceVariant, devicePixelRatioF()));
    row->addWidget(iconLabel, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* title = readerDialogLabel(TextRole::bodyLarge, colors.onSurface, true);
    bindText(title, titleKey);
    texts->addWidget(title);
    // Without a subtitle key no second label is created, and the title alone sets the height of
    // the text column.
    if (!subtitleKey.isEmpty()) {
        auto* subtitle = readerDialogLabel(TextRole::bodyMedium, colors.onSurfaceVariant, true);
        bindText(subtitle, subtitleKey);
        texts->addWidget(subtitle);
    }
    row->addLayout(texts, 1);
    // The labels are separate widgets, so the button has no text of its own for a screen reader.
    // The name is read from the title label, which is why this comes after the title has been
    // bound.
    TextBinding::bind(this, [this, title] { setAccessibleName(title->text()); });
}

QSize ReaderChoiceRow::sizeHint() const { return layout()->sizeHint(); }

QSize ReaderChoiceRow::minimumSizeHint() const { return layout()->minimumSize(); }

// QAbstractButton leaves painting to its subclasses. Only the highlight is drawn here, since the
// child labels paint themselves. Focus wins over hover: a row with both gets 0.10 opacity, not
// 0.08, and a row with neither draws nothing.
void ReaderChoiceRow::paintEvent(QPaintEvent* /*event*/)
{
    if (!underMouse() && !hasFocus()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor hover = AppTheme::current().colors().onSurface;
    hover.setAlphaF(hasFocus() ? 0.10 : 0.08);
    painter.setBrush(hover);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

// The highlight depends on underMouse(), so entering and leaving must each ask for a repaint.
void ReaderChoiceRow::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    update();
}

void ReaderChoiceRow::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    update();
}

// Returns the text key of the problem, or nothing when the name is good. Missing text counts as
// empty. "Lease" and "Lease.pdf" pass, "  " and ".pdf" ask for a name, and "a/b" and "Lease." are
// invalid.
std::optional<QString> validatePdfName(const std::optional<QString>& text)
{
    const QString name = text.value_or(QString()).trimmed();
    const QString checked = name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) ? name : name + QStringLiteral(".pdf");
    // This test comes first so that input with no real name in it, such as "..", is reported as
    // missing and not as invalid for its final dot.
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") ||
        checked.compare(QStringLiteral(".pdf"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("reader.nameRequired");
    }
    if (checked.size() > kLibraryNameLimit || name.endsWith(QLatin1Char('.')) || std::any_of(name.begin(), name.end(), forbiddenInPdfName)) {
        return QStringLiteral("reader.invalidName");
    }
    return std::nullopt;
}

ReaderRenameDialog::ReaderRenameDialog(const QString& currentName, bool savesPreview, QWidget* parent) : AppDialog(parent)
{
    const ColorScheme& colors = AppTheme::current().colors();
    setObjectName(QStringLiteral("reader-rename-dialog"));
    bindText(titleLabel(), QStringLiteral("reader.renamePdf"));
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    if (savesPreview) {
        auto* hint = readerDialogLabel(TextRole::bodyMedium, colors.onSurfaceVariant, true);
        hint->setObjectName(QStringLiteral("reader-rename-hint"));
        bindText(hint, QStringLiteral("reader.previewRenameHint"));
        column->addWidget(hint);
        column->addSpacing(4);
    }
    auto* label = readerDialogLabel(TextRole::labelLarge, colors.onSurfaceVariant, false);
    bindText(label, QStringLiteral("reader.name"));
    column->addWidget(label);
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    field_ = new QLineEdit(content);
    field_->setObjectName(QStringLiteral("reader-rename-field"));
    // QLineEdit cuts text beyond this length, so a longer current name appears shortened in the
    // field.
    field_->setMaxLength(maxFieldLength);
    field_->setText(currentName);
    TextBinding::bind(field_, [this] { field_->setAccessibleName(app::tr(this, QStringLiteral("reader.name"))); });
    row->addWidget(field_, 1);
    auto* suffix = readerDialogLabel(TextRole::bodyLarge, colors.onSurfaceVariant, false);
    suffix->setObjectName(QStringLiteral("reader-rename-suffix"));
    // The extension stands beside the field as fixed text. A user who types it anyway is not
    // refused, because validation accepts names with or without it.
    suffix->setText(QStringLiteral(".pdf"));
    row->addWidget(suffix);
    column->addLayout(row);
    error_ = readerDialogLabel(TextRole::bodySmall, colors.error, true);
    error_->setObjectName(QStringLiteral("reader-rename-error"));
    error_->hide();
    column->addWidget(error_);
    setContent(content, contentWidth);

    auto* cancel = addAction(AppButton::Variant::text, QString(), [this] { finish(); });
    cancel->setObjectName(QStringLiteral("reader-rename-cancel"));
    bindText(cancel, QStringLiteral("reader.cancel"));
    auto* confirm = addAction(AppButton::Variant::filled, QString(), [this] { submit(); });
    confirm->setObjectName(QStringLiteral("reader-rename-confirm"));
    bindText(confirm, savesPreview ? QStringLiteral("reader.saveAndRename") : QStringLiteral("reader.rename"));
    // Goes through the same submit() as the confirm button, so neither way can skip the name
    // check.
    setSubmitHandler([this] { submit(); });
    // Once a name was refused, the message follows the typing.
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (checked_) {
            showProblem(validatePdfName(text));
        }
    });
}

// From the first attempt on, checked_ makes the textChanged handler validate each edit; before
// that, typing shows no error. A refused name keeps the dialog open.
void ReaderRenameDialog::submit()
{
    checked_ = true;
    const std::optional<QString> problem = validatePdfName(field_->text());
    showProblem(problem);
    if (!problem) {
        finish(field_->text().trimmed());
    }
}

// An empty key hides the label and leaves its old text in place, unseen until the next problem
// replaces it.
void ReaderRenameDialog::showProblem(const std::optional<QString>& key)
{
    if (key) {
        error_->setText(app::tr(this, *key));
    }
    error_->setVisible(key.has_value());
}

QCoro::Task<std::optional<QString>> askReaderRename(QWidget* context, QString currentName, bool savesPreview)
{
    co_return co_await showDialog<QString>(context, new ReaderRenameDialog(currentName, savesPreview));
}

ReaderMoveDestinationDialog::ReaderMoveDestinationDialog(QWidget* parent) : AppDialog(parent)
{
    setObjectName(QStringLiteral("reader-move-destination-dialog"));
    bindText(titleLabel(), QStringLiteral("reader.movePdfTo"));
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The helper captures the constructor's locals by reference and is used only inside it. The
    // click handler lives longer, so it captures its answer by value.
    const auto add = [&](const QString& name, const QString& icon, const QString& title, const QString& subtitle,
                         ReaderMoveDestination answer) {
        auto* row = new ReaderChoiceRow(name, icon, title, subtitle, content);
        connect(row, &QAbstractButton::clicked, this, [this, answer] { finish(answer); });
        column->addWidget(row);
    };
    add(QStringLiteral("reader-move-destination-library"), QStringLiteral("folder"), QStringLiteral("reader.libraryFolder"),
        QStringLiteral("reader.chooseCreateFolder"), ReaderMoveDestination::library);
    add(QStringLiteral("reader-move-destination-vault"), QStringLiteral("lock"), QStringLiteral("reader.vault"),
        QStringLiteral("reader.enterPinOrFace"), ReaderMoveDestination::vault);
    setContent(content, contentWidth);
    auto* cancel = addAction(AppButton::Variant::text, QString(), [this] { finish(); });
    cancel->setObjectName(QStringLiteral("reader-move-destination-cancel"));
    bindText(cancel, QStringLiteral("reader.cancel"));
}

QCoro::Task<std::optional<ReaderMoveDestination>> chooseReaderMoveDestination(QWidget* context)
{
    co_return co_await showDialog<ReaderMoveDestination>(context, new ReaderMoveDestinationDialog());
}

// Two buttons and a text need no dialog class of their own, so the handlers reach the dialog
// through the captured pointer.
QCoro::Task<bool> confirmPreviewMove(QWidget* context)
{
    auto* dialog = new AppDialog();
    dialog->setObjectName(QStringLiteral("reader-preview-move-dialog"));
    bindText(dialog->titleLabel(), QStringLiteral("reader.saveLibraryTitle"));
    auto* text = readerDialogLabel(TextRole::bodyMedium, AppTheme::current().colors().onSurfaceVariant, true);
    bindText(text, QStringLiteral("reader.previewMoveHint"));
    dialog->setContent(text, ReaderMoveDestinationDialog::contentWidth);
    auto* cancel = dialog->addAction(AppButton::Variant::text, QString(), [dialog] { dialog->finish(false); });
    cancel->setObjectName(QStringLiteral("reader-preview-move-cancel"));
    bindText(cancel, QStringLiteral("reader.cancel"));
    auto* confirm = dialog->addAction(AppButton::Variant::filled, QString(), [dialog] { dialog->finish(true); });
    confirm->setObjectName(QStringLiteral("reader-preview-move-confirm"));
    bindText(confirm, QStringLiteral("reader.saveAndMove"));
    const std::optional<bool> answer = co_await showDialog<bool>(context, dialog);
    // A dialog closed without an answer counts as a refusal, so nothing is saved without an
    // explicit yes.
    co_return answer.value_or(false);
}

} // namespace app
