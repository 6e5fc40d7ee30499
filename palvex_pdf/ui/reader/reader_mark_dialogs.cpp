/*
 * Builds the reader's dialogs for choosing an edit, picking a mark, changing a note and confirming
 * a removal, and a help dialog for highlighting. The coroutines at the end create a dialog, show
 * it over the context's window and await what its buttons or rows pass to finish(). In the mark
 * list, a row's menu emits an action name, and the dialog joins it with that row's mark to form
 * the answer. Nothing here changes the PDF: the answer only tells what the user chose.
 */
#include "palvex_pdf/ui/reader/reader_mark_dialogs.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/counted_text_field.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/kit/window_height_share.h"
#include "palvex_pdf/ui/reader/elevated_menu.h"
#include "palvex_pdf/ui/reader/reader_file_dialogs.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace app {

namespace {

// The label has no parent yet; the caller must put it into a layout or a dialog.
QLabel* markDialogText(const QString& key)
{
    auto* label = new QLabel();
    label->setFont(AppTheme::font(TextRole::bodyMedium));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(AppTheme::current().colors().onSurfaceVariant)));
    bindText(label, key);
    return label;
}

AppButton* markDialogAction(AppDialog& dialog, AppButton::Variant variant, const QString& name, const QString& key,
                            std::function<void()> onClick)
{
    // Added without a text, because bindText below supplies it from the key.
    AppButton* button = dialog.addAction(variant, QString(), std::move(onClick));
    button->setObjectName(name);
    bindText(button, key);
    return button;
}

// A text cut to at most `lines` lines of its width, the last one ending in an ellipsis when the
// text goes on. QLabel elides single lines only.
class MarkSubtitleLabel final : public QWidget {
public:
    // `lines` must be at least 1: with 0, the cut in linesFor would wait for a line count of -1
    // and never happen.
    MarkSubtitleLabel(int lines, QWidget* parent = nullptr) : QWidget(parent), lines_(lines)
    {
        setFont(AppTheme::font(TextRole::bodyMedium));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    void setText(const QString& text)
    {
        text_ = text;
        // Screen readers get the whole text, even where the painted one is cut.
        setAccessibleName(text);
        // A new text may need another number of lines, so the layout has to ask for the height
        // again.
        updateGeometry();
        update();
    }
    [[nodiscard]] const QString& text() const { return text_; }

    // Two lines until the width is known, so the row does not grow once laid out.
    [[nodiscard]] QSize sizeHint() const override
    {
        const int lines = width() > 0 ? static_cast<int>(shownLines().size()) : lines_;
        // One short line at a spacing of 20 asks for a height of 20, two lines for 40. At least
        // one line is always reserved.
        return {120, std::max(lines, 1) * fontMetrics().lineSpacing()};
    }
    // The same as the hint, so that a layout does not squeeze a line away.
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

    // The lines as shown at the current width.
    [[nodiscard]] QStringList shownLines() const { return linesFor(width()); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The line count depends on the width, so a resize may call for another height. The layout
        // is told only when the height differs; otherwise every resize would start another round.
        if (sizeHint().height() != height()) {
            updateGeometry();
        }
    }

    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        // Read at each paint, so the colour is that of the theme current at that moment.
        painter.setPen(AppTheme::current().colors().onSurfaceVariant);
        const int step = fontMetrics().lineSpacing();
        int top = 0;
        for (const QString& line : shownLines()) {
            painter.drawText(QRect(0, top, width(), step), Qt::AlignLeft | Qt::AlignVCenter, line);
            top += step;
        }
    }

private:
    [[nodiscard]] QStringList linesFor(int width) const
    {
        const QFontMetrics metrics = fontMetrics();
        QStringList lines;
        // QTextLayout does not break at a newline, but does at a line separator. The swap is one
        // character for one, so positions in the layout are also valid in text_, which the code
        // below relies on.
        QTextLayout layout(QString(text_).replace(QLatin1Char('\n'), QChar::LineSeparator), font());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // A width of 0, before the first layout, is raised to 1 so that the line still gets a
            // positive width.
            line.setLineWidth(std::max(width, 1));
            // With two lines and "one\ntwo\nthree" at ample width, the first pass adds "one". The
            // second starts at "two", and simplified() turns the rest into "two three", so later
            // lines are joined to the last one shown instead of being lost.
            if (static_cast<int>(lines.size()) == lines_ - 1) {
                // The last line shown takes the rest, cut at the end.
                const QString rest = text_.mid(line.textStart()).simplified();
                lines << metrics.elidedText(rest, Qt::ElideRight, std::max(width, 1));
                break;
            }
            // Trimming removes the line break or the space at which the line was broken.
            lines << text_.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        return lines;
    }

    QString text_;
    int lines_;
};

// Keeps a text editor exactly `lines` lines of its font tall inside its outline and padding,
// which the style sheet sets (and changes with the focus).
class MarkEditorLines final : public QObject {
public:
    // The editor is the parent and deletes this object with itself, so the creator need not keep a
    // pointer.
    MarkEditorLines(QPlainTextEdit* editor, int lines) : QObject(editor), editor_(editor), lines_(lines)
    {
        // The viewport is laid out inside the outline and padding after every change of either.
        editor->viewport()->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        // Setting the height can resize the viewport again while apply() is still running; the
        // flag stops that inner event from calling it a second time.
        if (event->type() == QEvent::Resize && !applying_) {
            applying_ = true;
            apply();
            applying_ = false;
        }
        // The event is only watched, so the viewport still gets it.
        return false;
    }

private:
    void apply()
    {
        // Until the editor is laid out, its viewport's size tells nothing: the padding of the
        // theme is assumed.
        const bool laidOut = editor_->isVisible() && editor_->viewport()->geometry().bottom() < editor_->height();
        // Chrome is all the height that is not text area. An editor 100 tall with a viewport of 80
        // gives 20; before layout, a frame width of 1 gives 2 * (1 + 8) = 18.
        const int chrome = laidOut ? editor_->height() - editor_->viewport()->height() : 2 * (editor_->frameWidth() + 8);
        // The editor lays lines out on whole pixels and counts one as shown only with a pixel to
        // spare below it.
        const QFontMetricsF metrics(editor_->document()->defaultFont());
        const int line = static_cast<int>(std::ceil(metrics.lineSpacing()));
        // Three lines with a spacing of 18.4 and a document margin of 4 need 3 * 19 + 8 + 2 = 67;
        // a chrome of 18 makes the editor 85 tall.
        const int text = lines_ * line + static_cast<int>(std::ceil(2 * editor_->document()->documentMargin())) + 2;
        // Nothing is set when both limits already match, so the resize events that follow a change
        // come to rest.
        if (editor_->minimumHeight() != text + chrome || editor_->maximumHeight() != text + chrome) {
            editor_->setFixedHeight(text + chrome);
        }
    }

    QPlainTextEdit* editor_;
    int lines_;
    bool applying_ = false;
};

} // namespace

ReaderEditChooserDialog::ReaderEditChooserDialog(QWidget* parent) : AppDialog(parent)
{
    setObjectName(QStringLiteral("reader-edit-chooser"));
    bindText(titleLabel(), QStringLiteral("reader.editPdf"));
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* hint = markDialogText(QStringLiteral("reader.editPdfHint"));
    hint->setObjectName(QStringLiteral("reader-edit-chooser-hint"));
    column->addWidget(hint);
    column->addSpacing(8);
    // The rows follow the option table in its order, so a new entry there appears here without
    // further code.
    for (const ReaderEditOption& option : kReaderEditOptions) {
        const QString value = QString::fromLatin1(option.value);
        // The empty subtitle key makes a row with a title only.
        auto* row = new ReaderChoiceRow(QStringLiteral("reader-edit-option-") + value, QString::fromLatin1(option.icon),
                                        QString::fromLatin1(option.textKey), QString(), content);
        // The value is captured by copy because the loop variable is gone when the click comes. It
        // is a QString, the type chooseReaderEditAction awaits.
        connect(row, &QAbstractButton::clicked, this, [this, value] { finish(value); });
        column->addWidget(row);
    }
    setContent(content, contentWidth);
}

// `info` is moved from here, so the body must read info_ instead.
ReaderMarkRow::ReaderMarkRow(PdfAnnotationInfo info, QWidget* parent) : QWidget(parent), info_(std::move(info))
{
    const ColorScheme& colors = AppTheme::current().colors();
    setObjectName(QStringLiteral("reader-mark-row"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 8, 8);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("reader-mark-title"));
    title->setFont(AppTheme::font(TextRole::bodyLarge));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors.onSurface)));
    auto* subtitle = new MarkSubtitleLabel(subtitleLines, this);
    subtitle->setObjectName(QStringLiteral("reader-mark-subtitle"));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    // The stretch gives the texts all the spare width, which keeps the options button at the right
    // edge.
    row->addLayout(texts, 1);
    options_ = new IconButton(QStringLiteral("more_vert"), this);
    options_->setObjectName(QStringLiteral("reader-mark-options"));
    // The same condition under which actionsFor returns at least one action, so the button never
    // opens an empty menu.
    options_->setEnabled(info_.canRemove() || info_.canEditNote());
    bindToolTip(options_, QStringLiteral("reader.markOptions"));
    bindAccessibleName(options_, QStringLiteral("reader.markOptions"));
    row->addWidget(options_, 0, Qt::AlignVCenter);
    connect(options_, &QToolButton::clicked, this, &ReaderMarkRow::openMenu);
    TextBinding::bind(this, [this, title, subtitle] {
        // Page indexes count from 0 and the shown number from 1: index 4 reads as page 5.
        title->setText(app::trArgs(this, QStringLiteral("reader.annotationPage"),
                                   {{QStringLiteral("type"), app::tr(this, kindKey(info_.subtype))},
                                    {QStringLiteral("page"), info_.pageIndex + 1}}));
        const QString contents = info_.contents.value_or(QString()).trimmed();
        // Contents of spaces alone count as none. A mark with a comment shows it even when it
        // cannot be changed; the locked text appears only where there is no comment.
        if (!contents.isEmpty()) {
            subtitle->setText(contents);
        } else {
            const bool changeable = info_.canRemove() || info_.canEditNote();
            subtitle->setText(app::tr(this, changeable ? QStringLiteral("reader.noComment") : QStringLiteral("reader.lockedMark")));
        }
    });
}

QStringList ReaderMarkRow::actionsFor(const PdfAnnotationInfo& info)
{
    // These names are also the menu entries' object names and the action in the dialog's answer,
    // so renaming one affects whoever reads that answer. A mark that can only be removed gives
    // "move" and "remove"; one whose note alone can be edited gives "edit".
    QStringList actions;
    if (info.canRemove()) {
        actions << QStringLiteral("move");
    }
    if (info.canEditNote()) {
        actions << QStringLiteral("edit");
    }
    if (info.canRemove()) {
        actions << QStringLiteral("remove");
    }
    return actions;
}

QString ReaderMarkRow::kindKey(const QString& subtype)
{
    // Subtypes are compared exactly, letter case included. Others, such as "Underline", get the
    // general name for a mark.
    if (subtype == QStringLiteral("Highlight")) {
        return QStringLiteral("reader.highlight");
    }
    if (subtype == QStringLiteral("Text")) {
        return QStringLiteral("reader.note");
    }
    if (subtype == QStringLiteral("Ink")) {
        return QStringLiteral("reader.signatureDrawing");
    }
    return QStringLiteral("reader.mark");
}

void ReaderMarkRow::openMenu()
{
    auto* menu = new ElevatedMenu(this);
    menu->setObjectName(QStringLiteral("reader-mark-menu"));
    // Each click makes a new menu; without this, closed ones would pile up as children of the row.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const QString& action : actionsFor(info_)) {
        // The last branch takes whatever is neither "move" nor "edit", so an action added to
        // actionsFor needs its own case here or it would be labelled as removal.
        const QString key = action == QStringLiteral("move")   ? QStringLiteral("reader.move")
                            : action == QStringLiteral("edit") ? QStringLiteral("reader.editNote")
                                                               : QStringLiteral("reader.removeMark");
        QAction* entry = menu->addAction(app::tr(this, key));
        entry->setObjectName(action);
        // Choosing an entry only emits its name; the row itself changes nothing.
        connect(entry, &QAction::triggered, this, [this, action] { emit chosen(action); });
    }
    // The anchor is the button's lower right corner, in screen coordinates.
    menu->popupBelow(options_->mapToGlobal(QPoint(options_->width(), options_->height())), true);
}

// `context` serves only to measure the window for the list's height; it does not become the
// parent.
ReaderMarkManagerDialog::ReaderMarkManagerDialog(const QList<PdfAnnotationInfo>& entries, const QWidget* context, QWidget* parent)
    : AppDialog(parent)
{
    setObjectName(QStringLiteral("reader-mark-manager"));
    bindText(titleLabel(), QStringLiteral("reader.manageMarks"));
    box_ = new QWidget();
    box_->setObjectName(QStringLiteral("reader-mark-box"));
    auto* column = new QVBoxLayout(box_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(markDialogText(QStringLiteral("reader.manageMarksHint")));
    column->addSpacing(12);
    auto* list = new QWidget();
    list->setObjectName(QStringLiteral("reader-mark-list"));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const PdfAnnotationInfo& info : entries) {
        auto* row = new ReaderMarkRow(info, list);
        connect(row, &ReaderMarkRow::chosen, this, [this, row](const QString& action) {
            // The row supplies the mark, since the signal carries only the action. The struct's
            // type must be the one chooseReaderMark awaits.
            finish(ReaderMarkChoice{.action = action, .info = row->info()});
        });
        rows->addWidget(row);
    }
    // Takes the spare height, so a few rows stay together at the top instead of spreading out.
    rows->addStretch(1);
    scroll_ = new QScrollArea();
    scroll_->setObjectName(QStringLiteral("reader-mark-scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The list follows the viewport's width, so the subtitles wrap to it; sideways scrolling is
    // switched off below.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(list);
    // The rows lie on the dialog's own surface.
    scroll_->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);
    // An estimate from the number of marks, not a measured height. The next line caps it at
    // maxHeight, and rows that do not fit are reached by scrolling.
    const int wanted = static_cast<int>(entries.size()) * rowAllowance + fixedAllowance;
    keepWindowHeightShare(box_, context, heightShare, 0, std::min(wanted, maxHeight));
    setContent(box_, contentWidth);
    markDialogAction(*this, AppButton::Variant::text, QStringLiteral("reader-mark-manager-close"), QStringLiteral("reader.close"),
                     [this] { finish(); });
}

// Searches the list widget set in the constructor, so no second record of the rows has to be kept
// in step.
QList<ReaderMarkRow*> ReaderMarkManagerDialog::rows() const { return scroll_->widget()->findChildren<ReaderMarkRow*>(); }

ReaderNoteEditDialog::ReaderNoteEditDialog(const QString& contents, QWidget* parent) : AppDialog(parent)
{
    setObjectName(QStringLiteral("reader-note-edit-dialog"));
    bindText(titleLabel(), QStringLiteral("reader.editNote"));
    field_ = new CountedTextField(maxLength, CountedTextField::Lines::multiple);
    field_->setObjectName(QStringLiteral("reader-note-edit-field"));
    // Valid only because the field was made with Lines::multiple just above; a single-line field
    // would need another cast.
    auto* editor = static_cast<QPlainTextEdit*>(field_->editor());
    editor->setObjectName(QStringLiteral("reader-note-edit-text"));
    // Tab moves on to the buttons instead of typing a tab into the note, so the dialog can be used
    // from the keyboard.
    editor->setTabChangesFocus(true);
    // The object belongs to the editor, so the pointer is not kept.
    new MarkEditorLines(editor, shownLines);
    field_->setText(contents);
    // Has to follow setText, so that typing goes on after the existing note.
    editor->moveCursor(QTextCursor::End);
    bindAccessibleName(editor, QStringLiteral("reader.editNote"));
    setContent(field_, contentWidth);
    markDialogAction(*this, AppButton::Variant::text, QStringLiteral("reader-note-edit-cancel"), QStringLiteral("reader.cancel"),
                     [this] { finish(); });
    markDialogAction(*this, AppButton::Variant::filled, QStringLiteral("reader-note-edit-save"), QStringLiteral("reader.saveCopy"),
                     [this] { finish(field_->text().trimmed()); });
}

QCoro::Task<std::optional<QString>> chooseReaderEditAction(QWidget* context)
{
    // The type named here must match what the dialog passes to finish(), a QString in this case.
    co_return co_await showDialog<QString>(context, new ReaderEditChooserDialog());
}

QCoro::Task<> showReaderHighlightHelp(QWidget* context)
{
    auto* dialog = new AppDialog();
    dialog->setObjectName(QStringLiteral("reader-highlight-help"));
    bindText(dialog->titleLabel(), QStringLiteral("reader.highlightText"));
    dialog->setContent(markDialogText(QStringLiteral("reader.highlightHelp")), ReaderEditChooserDialog::contentWidth);
    // The captured pointer is used only by a button of that same dialog.
    markDialogAction(*dialog, AppButton::Variant::filled, QStringLiteral("reader-highlight-help-understood"),
                     QStringLiteral("reader.understood"), [dialog] { dialog->finish(); });
    (void)co_await DialogOverlay::showRoute(context, dialog);
}

QCoro::Task<std::optional<ReaderMarkChoice>> chooseReaderMark(QWidget* context, QList<PdfAnnotationInfo> entries)
{
    // The entries are held by value in this coroutine, and the dialog's constructor has read them
    // before the wait begins.
    co_return co_await showDialog<ReaderMarkChoice>(context, new ReaderMarkManagerDialog(entries, context));
}

QCoro::Task<std::optional<QString>> askReaderNoteText(QWidget* context, QString contents)
{
    // Callers must test whether there is a value, not whether the text is empty, to tell
    // cancelling from clearing the note.
    co_return co_await showDialog<QString>(context, new ReaderNoteEditDialog(contents));
}

QCoro::Task<bool> confirmReaderMarkRemoval(QWidget* context)
{
    auto* dialog = new AppDialog();
    dialog->setObjectName(QStringLiteral("reader-mark-removal"));
    bindText(dialog->titleLabel(), QStringLiteral("reader.removeMark"));
    dialog->setContent(markDialogText(QStringLiteral("reader.removeMarkHint")), ReaderEditChooserDialog::contentWidth);
    // Cancelling answers false outright, while closing the dialog in another way may leave no
    // answer at all.
    markDialogAction(*dialog, AppButton::Variant::text, QStringLiteral("reader-mark-removal-cancel"), QStringLiteral("reader.cancel"),
                     [dialog] { dialog->finish(false); });
    markDialogAction(*dialog, AppButton::Variant::filled, QStringLiteral("reader-mark-removal-confirm"),
                     QStringLiteral("reader.saveCopy"), [dialog] { dialog->finish(true); });
    const std::optional<bool> answer = co_await showDialog<bool>(context, dialog);
    // No answer counts as a refusal, so only the confirm button can lead to a removal.
    co_return answer.value_or(false);
}

} // namespace app
