/*
 * Wraps a single-line or a multi-line editor and funnels every change signal of either into
 * enforce(). That step trims the text to the limit, refreshes the counter and passes the result on
 * through the field's own textChanged. Exactly one of line_ and multi_ is set, in the constructor,
 * and the accessors branch on line_.
 */
#include "palvex_pdf/ui/kit/counted_text_field.h"

#include "palvex_pdf/ui/shell/app_theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace app {

CountedTextField::CountedTextField(int maxLength, Lines lines, QWidget* parent)
    : QWidget(parent), maxLength_(maxLength), counter_(new QLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    if (lines == Lines::single) {
        line_ = new QLineEdit(this);
        connect(line_, &QLineEdit::textChanged, this, &CountedTextField::enforce);
    } else {
        multi_ = new QPlainTextEdit(this);
        connect(multi_, &QPlainTextEdit::textChanged, this, &CountedTextField::enforce);
    }
    setFocusProxy(editor());
    layout->addWidget(editor());
    counter_->setObjectName(QStringLiteral("text-field-counter"));
    counter_->setAlignment(Qt::AlignRight);
    counter_->setFont(AppTheme::font(TextRole::bodySmall));
    counter_->setStyleSheet(QStringLiteral("color: %1; padding: 0 16px;").arg(cssColor(AppTheme::current().colors().onSurfaceVariant)));
    layout->addWidget(counter_);
    // Fills the counter before the first edit, for example with "0/40".
    enforce();
}

QWidget* CountedTextField::editor() const
{
    return line_ != nullptr ? static_cast<QWidget*>(line_) : static_cast<QWidget*>(multi_);
}

QString CountedTextField::text() const
{
    return line_ != nullptr ? line_->text() : multi_->toPlainText();
}

void CountedTextField::setText(const QString& text)
{
    if (line_ != nullptr) {
        line_->setText(text);
    } else {
        multi_->setPlainText(text);
    }
}

void CountedTextField::setPlaceholderText(const QString& text)
{
    if (line_ != nullptr) {
        line_->setPlaceholderText(text);
    } else {
        multi_->setPlaceholderText(text);
    }
}

int CountedTextField::visibleLength(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The finder starts at 0 and reports the end of each cluster, then -1. An "e" followed by a
    // combining accent has one boundary, so it counts once.
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

QString CountedTextField::truncated(const QString& text, int limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int end = 0;
    for (int count = 0; count < limit; ++count) {
        const auto next = finder.toNextBoundary();
        if (next == -1) {
            return text;
        }
        // Boundaries are UTF-16 positions, not counts: "a", an emoji of two units and "b" with a
        // limit of 2 give 1, then 3, and left(3) keeps the emoji whole.
        end = static_cast<int>(next);
    }
    return text.left(end);
}

void CountedTextField::enforce()
{
    // The setText() below fires the editor's change signal again; returning here keeps one edit to
    // one textChanged.
    if (enforcing_) {
        return;
    }
    QString current = text();
    if (visibleLength(current) > maxLength_) {
        enforcing_ = true;
        current = truncated(current, maxLength_);
        setText(current);
        if (multi_ != nullptr) {
            // setPlainText() puts the cursor back at the start, which would make further typing
            // land before the text.
            multi_->moveCursor(QTextCursor::End);
        }
        enforcing_ = false;
    }
    counter_->setText(QStringLiteral("%1/%2").arg(visibleLength(current)).arg(maxLength_));
    // Sent after trimming and with the guard released, so listeners get text within the limit and
    // may call setText() themselves.
    emit textChanged(current);
}

} // namespace app
