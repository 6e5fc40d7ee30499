/*
 * Builds and wires the widgets, while the dialogs keep the data: row making, edits and submits
 * come in as callbacks. orderedListBox() puts the list and the empty note in one box, and
 * replaceOrderedRows() must then run for the first time to settle which of the two is seen.
 * frameMergeDialog() comes last, as it takes the filled content and returns the submit button that
 * the dialog enables or disables from then on.
 */
#include "palvex_pdf/ui/home/merge_dialog_parts.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/home/ordered_list_row.h"
#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/kit/folder_list_tile.h"
#include "palvex_pdf/ui/kit/labeled_field.h"
#include "palvex_pdf/ui/kit/outlined_card.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/kit/window_height_share.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app::detail {

QLabel* mergeDialogText(TextRole role, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFont(AppTheme::font(role));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    return label;
}

// The rows show the surface below them (the dialog, or the list's outlined box) instead of a
// white sheet cut square over the box's rounded corners.
void showRowsOnSurface(QScrollArea* scroll, QWidget* content)
{
    // QScrollArea::setWidget() switches the content's background filling on, so it has to come
    // before the line that switches it off.
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
}

QScrollArea* mergeDialogList(const QString& name, QWidget* content)
{
    QScrollArea* scroll = verticalList(content, name);
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    showRowsOnSurface(scroll, content);
    return scroll;
}

OrderedListBox orderedListBox(const QString& name, const QString& emptyKey, QWidget* parent)
{
    auto* card = new OutlinedCard(parent);
    card->setObjectName(name + QStringLiteral("-box"));
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(1, 4, 1, 4);
    // The blank widget is a placeholder that the first replaceOrderedRows() takes out again.
    QScrollArea* list = mergeDialogList(name, new QWidget);
    layout->addWidget(list);
    QLabel* empty = mergeDialogText(TextRole::bodyMedium, AppTheme::current().colors().onSurfaceVariant, card);
    empty->setObjectName(name + QStringLiteral("-empty"));
    empty->setAlignment(Qt::AlignCenter);
    bindText(empty, emptyKey);
    // The note shares the layout with the list; the hidden one of the two takes no room, so the
    // visible one fills the box.
    layout->addWidget(empty);
    return {card, list, empty};
}

void replaceOrderedRows(const OrderedListBox& box, const QString& name, int count,
                        const std::function<OrderedListRow*(int index, QWidget* parent)>& makeRow)
{
    auto* rows = new QWidget;
    rows->setObjectName(name + QStringLiteral("-column"));
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int i = 0; i < count; ++i) {
        column->addWidget(makeRow(i, rows));
    }
    column->addStretch(1);
    // setWidget() deletes the widget it replaces at once, so the old rows are taken out first for
    // the delayed deletion to work. Once taken out they have no parent, and they stay hidden until
    // the event loop deletes them.
    if (QWidget* old = box.list->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    showRowsOnSurface(box.list, rows);
    box.list->setVisible(count > 0);
    box.empty->setVisible(count == 0);
}

QLineEdit* mergeNameField(QVBoxLayout* column, const QString& name, const QString& labelKey, const QString& defaultName,
                          std::function<void()> onEdit, std::function<void()> onSubmit)
{
    auto* field = new QLineEdit;
    field->setObjectName(name);
    // Set before textChanged is connected below. The dialogs' onEdit uses their submit button,
    // which does not exist yet at this point.
    field->setText(defaultName);
    auto* labelled = new LabeledField(field, labelKey, {}, column->parentWidget());
    labelled->setObjectName(name + QStringLiteral("-field"));
    field->setAccessibleName(labelled->label()->text());
    column->addWidget(labelled);
    // The field is also the context object, so the callbacks end with it.
    QObject::connect(field, &QLineEdit::textChanged, field, std::move(onEdit));
    QObject::connect(field, &QLineEdit::returnPressed, field, std::move(onSubmit));
    return field;
}

QAbstractButton* frameMergeDialog(AppDialog* dialog, QWidget* content, const QWidget* context, const MergeDialogFrame& frame,
                                  std::function<void()> onSubmit)
{
    // Lifts the dialog's width limit so that it cannot cut frame.width.
    dialog->setMaximumWidth(QWIDGETSIZE_MAX);
    keepWindowHeightShare(content, context, frame.share, frame.minimum, frame.maximum);
    dialog->setContent(content, frame.width);
    // finish() without a value closes the dialog with no answer.
    dialog->addAction(AppButton::Variant::text, app::tr(context, QStringLiteral("common.cancel")), [dialog] { dialog->finish(); })
        ->setObjectName(frame.cancelName);
    // The callback decides whether the dialog closes: both dialogs check their state first and
    // call finish() themselves.
    AppButton* submit = dialog->addAction(AppButton::Variant::filled, app::tr(context, frame.submitKey), std::move(onSubmit));
    submit->setObjectName(frame.submitName);
    return submit;
}

} // namespace app::detail
