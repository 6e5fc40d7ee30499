#pragma once

#include "palvex_pdf/ui/shell/app_theme.h"

#include <QString>

#include <functional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace app {

class AppDialog;
class OrderedListRow;
class OutlinedCard;

namespace detail {

// The pieces the two merge dialogs of the library home share: their texts, the outlined box of
// the list the user puts in order, the name field of the new PDF and the dialog's frame.

// A wrapping text of `role` in `color`.
QLabel* mergeDialogText(TextRole role, const QColor& color, QWidget* parent);

// A list that scrolls vertically and takes the height its layout share gives it, never its
// content's.
QScrollArea* mergeDialogList(const QString& name, QWidget* content);

// The outlined box of an ordered list: the rows, or the centred note `emptyKey` while it has none.
struct OrderedListBox {
    OutlinedCard* card;
    QScrollArea* list;
    QLabel* empty;
};
OrderedListBox orderedListBox(const QString& name, const QString& emptyKey, QWidget* parent);

// Replaces the box's rows with `count` new ones made by `makeRow` (index, parent) and shows the
// note when there are none. The old rows are deleted later: one of their buttons may be the sender
// of the change being shown.
void replaceOrderedRows(const OrderedListBox& box, const QString& name, int count,
                        const std::function<OrderedListRow*(int index, QWidget* parent)>& makeRow);

// The name field of the new PDF, labelled `labelKey`, holding `defaultName` once (a language
// change keeps what the user sees): every edit runs `onEdit`, Enter runs `onSubmit`.
QLineEdit* mergeNameField(QVBoxLayout* column, const QString& name, const QString& labelKey, const QString& defaultName,
                          std::function<void()> onEdit, std::function<void()> onSubmit);

// Sizes `content` by the window's height (`share` kept within [minimum, maximum]) at `width`,
// puts it in `dialog` and adds the actions "common.cancel" and the filled `submitKey`, which is
// returned.
struct MergeDialogFrame {
    int width;
    double share;
    int minimum;
    int maximum;
    QString cancelName;
    QString submitName;
    QString submitKey;
};
QAbstractButton* frameMergeDialog(AppDialog* dialog, QWidget* content, const QWidget* context, const MergeDialogFrame& frame,
                                  std::function<void()> onSubmit);

} // namespace detail
} // namespace app
