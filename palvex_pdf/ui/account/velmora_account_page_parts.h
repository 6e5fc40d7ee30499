#pragma once

// The pieces the account page's cards are built of, shared by its files.
#include "palvex_pdf/ui/kit/app_button.h"
#include "palvex_pdf/ui/kit/circular_spinner.h"
#include "palvex_pdf/ui/kit/labeled_field.h"
#include "palvex_pdf/ui/kit/outlined_card.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

inline constexpr int centerIconSize = 48;

// A heading of the page's column.
inline QLabel* accountHeading(TextRole role, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFont(AppTheme::font(role));
    label->setWordWrap(true);
    return label;
}

// The column inside a card, with the cards' inner margins.
inline QVBoxLayout* centerCardColumn(OutlinedCard* card)
{
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    return column;
}

inline QLabel* centerCardIcon(QWidget* parent)
{
    auto* icon = new QLabel(parent);
    icon->setFixedSize(centerIconSize, centerIconSize);
    return icon;
}

// A centred, wrapping line of a card.
inline QLabel* centerCardText(TextRole role, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFont(AppTheme::font(role));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The head of a centred card: its large icon, its title, a line that names the e-mail or account
// and a detail line, named prefix + "_title", "_email" and "_detail". Lines left empty are hidden
// by the card's refresh.
struct CenterCardHead {
    QLabel* icon;
    QLabel* title;
    QLabel* email;
    QLabel* detail;
};

inline CenterCardHead addCenterCardHead(OutlinedCard* card, QVBoxLayout* column, const QString& prefix, const QString& iconName = {})
{
    const CenterCardHead head{centerCardIcon(card), centerCardText(TextRole::titleMedium, card), centerCardText(TextRole::bodyLarge, card),
                              centerCardText(TextRole::bodyMedium, card)};
    if (!iconName.isEmpty()) {
        head.icon->setPixmap(AppIcons::pixmap(iconName, QSize(centerIconSize, centerIconSize), AppTheme::current().colors().primary,
                                              card->devicePixelRatioF()));
    }
    column->addWidget(head.icon, 0, Qt::AlignHCenter);
    head.title->setObjectName(prefix + QStringLiteral("_title"));
    column->addWidget(head.title);
    head.email->setObjectName(prefix + QStringLiteral("_email"));
    column->addWidget(head.email);
    head.detail->setObjectName(prefix + QStringLiteral("_detail"));
    column->addWidget(head.detail);
    return head;
}

// Shows a line of a card's head with its text, or hides it when there is none.
inline void setHeadLine(QLabel* line, const QString& text)
{
    line->setText(text);
    line->setVisible(!text.isEmpty());
}

// A wrapping line of a form, set at the start.
inline QLabel* formText(TextRole role, QWidget* parent)
{
    QLabel* label = centerCardText(role, parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

inline QLineEdit* namedEditor(const QString& name, QWidget* parent)
{
    auto* editor = new QLineEdit(parent);
    editor->setObjectName(name);
    return editor;
}

// A password editor: hidden text, and nothing the input method could remember or correct.
inline void makeSecret(QLineEdit* editor)
{
    editor->setEchoMode(QLineEdit::Password);
    editor->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
}

// A text field of the page's forms, labelled from the page's own table.
inline LabeledField* accountField(QLineEdit* editor, const QString& labelKey, const QString& helpKey, QWidget* parent,
                                  LabeledField::TextLookup lookup)
{
    auto* field = new LabeledField(editor, labelKey, helpKey, parent);
    field->setTextLookup(lookup);
    return field;
}

// A filled button whose icon gives way to a small spinner while its action runs.
inline CircularSpinner* addButtonSpinner(AppButton* button)
{
    auto* spinner = new CircularSpinner(16, 2.0, button);
    spinner->setColor(AppTheme::current().colors().onPrimary);
    spinner->hide();
    return spinner;
}

inline void showButtonSpinner(AppButton* button, CircularSpinner* spinner, const QString& iconName, bool busy)
{
    const QColor ink = AppTheme::current().colors().onPrimary;
    button->setIcon(busy ? AppIcons::icon(QStringLiteral("blank"), ink) : AppIcons::icon(iconName, ink));
    // Where the icon was: the icon leads the text, centred with it.
    const int textWidth = button->fontMetrics().horizontalAdvance(button->text());
    const int iconWidth = button->iconSize().width();
    const int left = (button->width() - textWidth - iconWidth - 8) / 2;
    spinner->move(std::max(0, left), (button->height() - spinner->height()) / 2);
    spinner->setVisible(busy);
}

} // namespace app
