/*
 * Stacks a label, an editor and a supporting line in one column, and derives their texts and
 * colours from the stored error, keys, lookup and help values. The setters store their value and
 * then call showSupportingLine(), as do the text binding and a change of the enabled state. That
 * function recomputes everything from the members, so the setters may be called in any order.
 */
#include "palvex_pdf/ui/kit/labeled_field.h"

#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace app {

LabeledField::LabeledField(QWidget* editor, const QString& labelKey, const QString& helpKey, QWidget* parent)
    : QWidget(parent), editor_(editor), label_(new QLabel(this)), supporting_(new QLabel(this)), labelKey_(labelKey),
      helpKey_(helpKey)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    label_->setFont(AppTheme::font(TextRole::bodySmall));
    column->addWidget(label_);
    editor_->setParent(this);
    column->addWidget(editor_);
    supporting_->setFont(AppTheme::font(TextRole::bodySmall));
    supporting_->setWordWrap(true);
    column->addWidget(supporting_);
    TextBinding::bind(this, [this] { showSupportingLine(); });
    showSupportingLine();
}

void LabeledField::setErrorText(const std::optional<QString>& error)
{
    // An unchanged error returns early, which spares setting the style sheets of the labels and
    // the editor again.
    if (error == error_) {
        return;
    }
    error_ = error;
    showSupportingLine();
}

void LabeledField::setHelpArgs(TextArgs args)
{
    helpArgs_ = std::move(args);
    showSupportingLine();
}

void LabeledField::setTextLookup(TextLookup lookup)
{
    lookup_ = lookup;
    showSupportingLine();
}

void LabeledField::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        showSupportingLine();
    }
}

void LabeledField::showSupportingLine()
{
    const ColorScheme& colors = AppTheme::current().colors();
    // The error colour wins over the disabled one, so a disabled field with an error still has a
    // red-flagged label rather than a faded one.
    const QColor labelColor = error_ ? colors.error : isEnabled() ? colors.onSurfaceVariant : withOpacity(colors.onSurface, 0.38);
    label_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(labelColor)));
    supporting_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(error_ ? colors.error : labelColor)));
    label_->setText(lookup_ != nullptr ? lookup_(this, labelKey_) : app::tr(this, labelKey_));
    const QString help = helpKey_.isEmpty() ? QString() : lookup_ != nullptr ? lookup_(this, helpKey_) : app::trArgs(this, helpKey_, helpArgs_);
    supporting_->setText(error_ ? *error_ : help);
    // A hidden line takes no room in the column. An error that is set but empty hides the line
    // too, while the frame around the editor stays.
    supporting_->setVisible(!supporting_->text().isEmpty());
    // The editor's own frame turns to the error colour too, so the fault is seen where one types.
    editor_->setStyleSheet(error_ ? QStringLiteral("border: 2px solid %1;").arg(cssColor(colors.error)) : QString());
}

} // namespace app
