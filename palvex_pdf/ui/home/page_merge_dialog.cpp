/*
 * Gathers single pages from several documents into one ordered list and answers with pairs of file
 * path and page index. Choosing a source starts an asynchronous page count, and pages can be added
 * once that count is cached, since it bounds the typed ranges. addPages() appends to chosen_, the
 * row buttons move or remove entries, and submit() turns the entries into paths. The members hold
 * the state and rebuild() writes it to the widgets. A count may finish after the dialog is gone,
 * so the coroutine shares the flag alive_ with the destructor.
 */
#include "palvex_pdf/ui/home/page_merge_dialog.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/localized_operation_error.h"
#include "palvex_pdf/pdf/page_range_parser.h"
#include "palvex_pdf/pdf/pdf_page_operations.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/scrolling_popup_style.h"
#include "palvex_pdf/ui/kit/labeled_field.h"
#include "palvex_pdf/ui/kit/linear_progress_line.h"
#include "palvex_pdf/ui/home/ordered_list_row.h"
#include "palvex_pdf/ui/home/merge_dialog_parts.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStylePainter>
#include <QVBoxLayout>

namespace app {

using detail::mergeDialogText;

namespace {

// Entries the open source list shows at once; a longer library scrolls.
constexpr int kSourceListRows = 8;

// A drop-down that shows its current entry on one line, cut with an ellipsis when it is too long.
class ElidingComboBox final : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    // Replaces the base painting instead of adding to it, since the base would draw the uncut text
    // first. The frame and arrow are drawn before the label so that the text lies on top.
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        const QRect text = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        // Cut to the width of the text part, which leaves out the arrow. Just the copy in the
        // option is shortened; the item keeps its full name.
        option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, text.width());
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

} // namespace

// Turns a parser message into one in the user's language. The match rests on the Spanish
// beginnings, so a change to the parser's wording must be made here too; until then that message
// falls through to the general one at the end.
QString PageMergeDialog::pageInputError(const QObject* context, const QString& parserMessage, qint64 pageCount)
{
    // The parser's messages are fixed Spanish texts; their beginnings tell the fault apart.
    if (parserMessage.startsWith(QStringLiteral("Escribe al menos"))) {
        return app::tr(context, QStringLiteral("merge.enterPage"));
    }
    if (parserMessage.startsWith(QStringLiteral("Usa números"))) {
        return app::tr(context, QStringLiteral("merge.useNumbers"));
    }
    if (parserMessage.startsWith(QStringLiteral("Elige páginas"))) {
        return app::trArgs(context, QStringLiteral("merge.rangeError"), {{QStringLiteral("count"), QString::number(pageCount)}});
    }
    // The number in the message is carried over: one that begins "La página 4" gives the duplicate
    // text for page 4. Being static, the pattern is built once.
    static const QRegularExpression repeated(QStringLiteral("^La página (\\d+)"));
    if (const QRegularExpressionMatch match = repeated.match(parserMessage); match.hasMatch()) {
        return app::trArgs(context, QStringLiteral("merge.duplicatePage"), {{QStringLiteral("page"), match.captured(1)}});
    }
    return app::tr(context, QStringLiteral("merge.useNumbers"));
}

// The list of documents must not be empty, because its first entry becomes the source. That entry
// is read from options_, as the parameter has been moved from by then.
PageMergeDialog::PageMergeDialog(Options options, QWidget* context) : options_(std::move(options)), source_(options_.documents.first())
{
    const ColorScheme& colors = AppTheme::current().colors();
    // A caller may bring its own counter; this one is used when it brings none.
    if (!options_.pageCounter) {
        options_.pageCounter = [](QString path) { return PdfPageOperations().pageCount(std::move(path)); };
    }
    setObjectName(QStringLiteral("page-merge-dialog"));
    titleLabel()->setText(app::tr(context, QStringLiteral("merge.title")));

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("page-merge-content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    QLabel* description = mergeDialogText(TextRole::bodyMedium, colors.onSurfaceVariant, content);
    description->setObjectName(QStringLiteral("page-merge-description"));
    bindText(description, QStringLiteral("merge.description"));
    column->addWidget(description);

    sourceBox_ = new ElidingComboBox;
    sourceBox_->setObjectName(QStringLiteral("page-merge-source"));
    // The width follows the minimum of 12 characters and not the longest document name, which
    // could otherwise stretch the dialog.
    sourceBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    sourceBox_->setMinimumContentsLength(12);
    // A list below (or above) the field, a few entries high and scrolling, rather than one as tall
    // as the library laid over the screen around the current entry.
    sourceBox_->setStyle(scrollingPopupStyle());
    sourceBox_->setMaxVisibleItems(kSourceListRows);
    // Items stand in the order of options_.documents, so an item's index is also the document's
    // index.
    for (const LibraryDocument& document : options_.documents) {
        sourceBox_->addItem(document.name());
    }
    sourceBox_->setAccessibleName(app::tr(context, QStringLiteral("merge.sourcePdf")));
    auto* sourceField = new LabeledField(sourceBox_, QStringLiteral("merge.sourcePdf"), {}, content);
    sourceField->setObjectName(QStringLiteral("page-merge-source-field"));
    column->addWidget(sourceField);
    // Connected after the items are added, because the first addItem() makes item 0 current and
    // emits this signal. selectSource() would then run before the fields it uses exist.
    connect(sourceBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < options_.documents.size()) {
            selectSource(options_.documents[index]);
        }
    });

    loading_ = new LinearProgressLine(content);
    loading_->setObjectName(QStringLiteral("page-merge-loading"));
    column->addWidget(loading_);
    loadErrorLabel_ = mergeDialogText(TextRole::bodySmall, colors.error, content);
    loadErrorLabel_->setObjectName(QStringLiteral("page-merge-load-error"));
    column->addWidget(loadErrorLabel_);
    countLabel_ = mergeDialogText(TextRole::bodyMedium, colors.onSurfaceVariant, content);
    countLabel_->setObjectName(QStringLiteral("page-merge-page-count"));
    column->addWidget(countLabel_);

    auto* pagesRow = new QHBoxLayout;
    pagesRow->setSpacing(12);
    pages_ = new QLineEdit;
    pages_->setObjectName(QStringLiteral("page-merge-pages"));
    pages_->setPlaceholderText(QStringLiteral("1,3-5"));
    pages_->setAccessibleName(app::tr(context, QStringLiteral("merge.pagesOfPdf")));
    pagesField_ = new LabeledField(pages_, QStringLiteral("merge.pagesOfPdf"), QStringLiteral("merge.rangeHint"), content);
    pagesField_->setObjectName(QStringLiteral("page-merge-pages-field"));
    pagesRow->addWidget(pagesField_, 1);
    auto* add = new AppButton(AppButton::Variant::tonal, QString(), content);
    add->setObjectName(QStringLiteral("page-merge-add"));
    // The icon takes its colour when it is made, while the button's text is bound separately
    // below.
    add->setIcon(AppIcons::icon(QStringLiteral("add"), colors.onSecondaryContainer));
    bindText(add, QStringLiteral("merge.add"));
    add_ = add;
    // Beside the field itself, not its label or help line.
    auto* addColumn = new QVBoxLayout;
    addColumn->setContentsMargins(0, pagesField_->label()->sizeHint().height() + 2, 0, 0);
    addColumn->addWidget(add_);
    addColumn->addStretch(1);
    pagesRow->addLayout(addColumn);
    pagesRow->setContentsMargins(0, 0, 0, 0);
    column->addLayout(pagesRow);
    connect(add_, &QAbstractButton::clicked, this, [this] { addPages(); });
    connect(pages_, &QLineEdit::returnPressed, this, [this] { addPages(); });
    // textEdited reports the user's typing and not changes made by code. The first keystroke after
    // a fault removes the message, and later ones cost no rebuild.
    connect(pages_, &QLineEdit::textEdited, this, [this] {
        if (pageError_) {
            pageError_.reset();
            rebuild();
        }
    });

    heading_ = mergeDialogText(TextRole::titleSmall, colors.onSurface, content);
    heading_->setObjectName(QStringLiteral("page-merge-final-order"));
    column->addWidget(heading_);
    // The box is named "page-merge-chosen", but its rows are made under "page-merge"; searches for
    // a row have to use the shorter name.
    chosenBox_ = detail::orderedListBox(QStringLiteral("page-merge-chosen"), QStringLiteral("merge.noneChosen"), content);
    column->addWidget(chosenBox_.card, 1);
    submitErrorLabel_ = mergeDialogText(TextRole::bodySmall, colors.error, content);
    submitErrorLabel_->setObjectName(QStringLiteral("page-merge-submit-error"));
    column->addWidget(submitErrorLabel_);

    // Set once, in the language the dialog opened in.
    name_ = detail::mergeNameField(column, QStringLiteral("page-merge-name"), QStringLiteral("merge.newPdfName"),
                                   app::tr(context, QStringLiteral("merge.defaultFilename")), [this] { create_->setEnabled(canSubmit()); },
                                   [this] { submit(); });

    QLabel* kept = mergeDialogText(TextRole::bodySmall, colors.onSurfaceVariant, content);
    kept->setObjectName(QStringLiteral("page-merge-originals-kept"));
    bindText(kept, QStringLiteral("merge.originalsKept"));
    column->addWidget(kept);

    create_ = detail::frameMergeDialog(this, content, context,
                                       {contentWidth, heightShare, minimumHeight, maximumHeight, QStringLiteral("page-merge-cancel"),
                                        QStringLiteral("page-merge-create"), QStringLiteral("merge.createAndOpen")},
                                       [this] { submit(); });

    // The full rebuild is needed here, since the row titles and tooltips are translated texts as
    // well.
    TextBinding::bind(this, [this] { rebuild(true); });
    rebuild(true);
    // A QCoro task starts at once and goes on after its Task object is destroyed, so nothing needs
    // to hold it. Its first part runs inside this constructor and calls rebuild(), which is why it
    // comes after all the widgets are set up.
    QCoro::Task<> first = loadPageCount();
    (void)first;
}

// A count still running holds its own share of the flag and can read it after the dialog is gone.
PageMergeDialog::~PageMergeDialog() { *alive_ = false; }

// No value means that the document has not been counted, or that its count failed; failures are
// not cached.
std::optional<qint64> PageMergeDialog::cachedPageCount(const QString& documentId) const
{
    const auto found = pageCounts_.constFind(documentId);
    return found == pageCounts_.constEnd() ? std::nullopt : std::optional<qint64>(*found);
}

std::optional<qint64> PageMergeDialog::sourceCount() const { return cachedPageCount(source_.id()); }

// Page indices are 0-based, in the order of the output.
QList<std::pair<LibraryDocument, qint64>> PageMergeDialog::chosen() const
{
    QList<std::pair<LibraryDocument, qint64>> entries;
    for (const ChosenPage& entry : chosen_) {
        entries.append({entry.document, entry.pageIndex});
    }
    return entries;
}

// Counts the pages of the selected source and caches the result by document id. Several counts can
// be under way at once, one for each source the user passed through, so after the wait the result
// is matched against the current source.
QCoro::Task<> PageMergeDialog::loadPageCount()
{
    // A copy, because selectSource() may replace source_ during the wait.
    const LibraryDocument source = source_;
    // For a cached source selectSource() has already cleared the loading state and redrawn, so
    // there is nothing left to do.
    if (pageCounts_.contains(source.id())) {
        co_return;
    }
    loadingPages_ = true;
    loadError_.reset();
    rebuild();
    // Must be copied before the wait; afterwards even reading alive_ would touch a dialog that may
    // be destroyed.
    const std::shared_ptr<bool> alive = alive_;
    bool failed = false;
    try {
        // Copied: the dialog may be gone when the count arrives.
        const PageCounter counter = options_.pageCounter;
        // Inside the try block, so a document whose path cannot be had is shown like one that
        // cannot be counted.
        QString path = options_.pathForDocument(source);
        QCoro::Task<qint64> counting = counter(std::move(path));
        const qint64 count = co_await std::move(counting);
        // Has to be the first step after the wait, ahead of any use of a member.
        if (!*alive) {
            co_return;
        }
        // Kept even when the user has moved on. If A is chosen, then B, and A's count arrives, it
        // is stored for a return to A while B's progress line stays.
        pageCounts_.insert(source.id(), count);
        if (source_.id() == source.id()) {
            loadingPages_ = false;
            rebuild();
        }
    } catch (...) {
        // Just noted here: the failure may come after the dialog is gone, so alive is tested below
        // before a member is used.
        failed = true;
    }
    // Only the source still selected shows a failure; a count it left behind is forgotten.
    if (failed && *alive && source_.id() == source.id()) {
        loadingPages_ = false;
        loadError_ = app::tr(this, QStringLiteral("merge.readPagesFailed"));
        rebuild();
    }
}

// Makes another document the source of the next pages. Pages already chosen from earlier sources
// stay in the list.
void PageMergeDialog::selectSource(const LibraryDocument& document)
{
    source_ = document;
    {
        // The text is cleared by the dialog and not by the user, so the field's signals are held
        // back.
        const QSignalBlocker quiet(pages_);
        pages_->clear();
    }
    pageError_.reset();
    loadError_.reset();
    // A cached source skips the progress line and shows its count at once.
    loadingPages_ = !pageCounts_.contains(document.id());
    rebuild();
    QCoro::Task<> counting = loadPageCount();
    (void)counting;
}

// Appends the typed pages of the current source in the order the parser returns them. Nothing
// compares them with chosen_, so a second add can put the same page in the output again.
void PageMergeDialog::addPages()
{
    // Reached by Enter or the button; without a count there is no upper bound to check the ranges
    // against.
    const std::optional<qint64> count = sourceCount();
    if (!count) {
        return;
    }
    try {
        // Throws before anything is appended, so one bad part of the input adds no pages at all.
        // The indices are 0-based: "1,3-5" stands for 0, 2, 3 and 4.
        const QList<qint64> indices = parsePageNumbers(pages_->text(), *count);
        for (const qint64 index : indices) {
            chosen_.append({source_, index});
        }
        {
            const QSignalBlocker quiet(pages_);
            pages_->clear();
        }
        pageError_.reset();
        submitError_.reset();
        rebuild(true);
    } catch (const FormatException& failure) {
        // The text stays in the field for the user to correct, and the rows are left alone since
        // chosen_ has not changed.
        pageError_ = pageInputError(this, failure.message(), *count);
        rebuild();
    }
}

void PageMergeDialog::move(int index, int delta)
{
    const qsizetype target = index + delta;
    // Both places must exist: the last of three entries moved down has target 3, which equals the
    // size, and stays put.
    if (index < 0 || index >= chosen_.size() || target < 0 || target >= chosen_.size()) {
        return;
    }
    chosen_.move(index, target);
    rebuild(true);
    // Looks in the widget the rebuild has just put in, and so must follow it.
    OrderedListRow::refocusMoved(chosenBox_.list->widget(), QStringLiteral("page-merge"), static_cast<int>(target), delta);
}

void PageMergeDialog::removeAt(int index)
{
    if (index < 0 || index >= chosen_.size()) {
        return;
    }
    chosen_.removeAt(index);
    // The entry that made the last submit fail may be the one removed, so its message goes too.
    submitError_.reset();
    rebuild(true);
    // The focus stays in the list: on the entry that took the removed one's place, else the new last.
    const int next = std::min(index, static_cast<int>(chosen_.size()) - 1);
    // Removing index 2 of three rows gives min(2, 1) = 1, the new last row. Removing the sole
    // entry gives -1, which names no row, so the focus goes to the pages field.
    if (auto* row = chosenBox_.list->widget()->findChild<OrderedListRow*>(QStringLiteral("page-merge-row-") + QString::number(next))) {
        row->removeButton()->setFocus(Qt::TabFocusReason);
    } else {
        pages_->setFocus(Qt::TabFocusReason);
    }
}

// One page is enough here, and a name of spaces counts as blank.
bool PageMergeDialog::canSubmit() const { return !chosen_.isEmpty() && !name_->text().trimmed().isEmpty(); }

void PageMergeDialog::submit()
{
    if (!canSubmit()) {
        return;
    }
    PageMergeRequest request;
    request.name = name_->text().trimmed();
    try {
        for (const ChosenPage& entry : chosen_) {
            // Paths are asked for now and not when a page is added. The request is local, so a
            // failure halfway through leaves neither a partial answer nor a changed list.
            request.pages.append({options_.pathForDocument(entry.document), entry.pageIndex});
        }
    } catch (...) {
        // The library stopped answering (locked, or another account): the dialog stays open and
        // says why, and answers nothing.
        submitError_ = localizedOperationError(AppStrings::of(this), std::current_exception());
        rebuild();
        return;
    }
    finish(std::move(request));
}

// Writes the state to the widgets. The rows are remade when chosenChanged is true; otherwise they
// stay, and a keyboard focus on one of their buttons survives a finished count or a page error.
void PageMergeDialog::rebuild(bool chosenChanged)
{
    const std::optional<qint64> count = sourceCount();
    {
        // Setting the index would otherwise emit currentIndexChanged and run selectSource(), which
        // clears the typed pages and calls rebuild() again.
        const QSignalBlocker quiet(sourceBox_);
        const auto at = std::find_if(options_.documents.begin(), options_.documents.end(),
                                     [this](const LibraryDocument& d) { return d.id() == source_.id(); });
        sourceBox_->setCurrentIndex(static_cast<int>(at - options_.documents.begin()));
    }
    loading_->setVisible(loadingPages_);
    loadErrorLabel_->setVisible(loadError_.has_value());
    loadErrorLabel_->setText(loadError_.value_or(QString()));
    countLabel_->setVisible(count.has_value());
    if (count) {
        countLabel_->setText(app::trCount(this, QStringLiteral("merge.pageCountOne"), QStringLiteral("merge.pageCountMany"), *count));
    }
    // Typing and adding wait for the count, which addPages() needs as the limit.
    pagesField_->setEnabled(count.has_value());
    add_->setEnabled(count.has_value());
    pagesField_->setErrorText(pageError_);
    const qsizetype entries = chosen_.size();
    heading_->setText(app::trCount(this, QStringLiteral("merge.finalOrderOne"), QStringLiteral("merge.finalOrderMany"), entries));
    if (chosenChanged) {
        rebuildChosen();
    }
    submitErrorLabel_->setVisible(submitError_.has_value());
    submitErrorLabel_->setText(submitError_.value_or(QString()));
    // Depends on chosen_ as well as the name, so it is set again here besides on edits of the
    // name.
    create_->setEnabled(canSubmit());
}

void PageMergeDialog::rebuildChosen()
{
    const int count = static_cast<int>(chosen_.size());
    detail::replaceOrderedRows(chosenBox_, QStringLiteral("page-merge"), count, [this, count](int i, QWidget* parent) {
        const ChosenPage& entry = chosen_[i];
        // The buttons name the row's place in the output, not the page number of its source.
        const TextArgs place{{QStringLiteral("page"), QString::number(i + 1)}};
        // The title counts within the source and the tooltips within the output: a first row
        // holding page index 4 is titled with page 5, while its buttons speak of 1.
        auto* row = new OrderedListRow(
            {.name = QStringLiteral("page-merge"),
             .index = i,
             .count = count,
             .title = app::trArgs(this, QStringLiteral("merge.chosenPage"),
                                  {{QStringLiteral("name"), entry.document.name()}, {QStringLiteral("page"), QString::number(entry.pageIndex + 1)}}),
             .moveUpTip = app::trArgs(this, QStringLiteral("merge.moveUp"), place),
             .moveDownTip = app::trArgs(this, QStringLiteral("merge.moveDown"), place),
             .removeTip = app::trArgs(this, QStringLiteral("merge.removePage"), place)},
            parent);
        // The index fits this set of rows; move() and removeAt() rebuild them all, so a shifted
        // entry gets a row with a new index.
        connect(row, &OrderedListRow::moveRequested, this, [this, i](int delta) { move(i, delta); });
        connect(row, &OrderedListRow::removeRequested, this, [this, i] { removeAt(i); });
        return row;
    });
}

// The answer is the request submit() gave to finish(), or no value after the cancel action.
QCoro::Task<std::optional<PageMergeRequest>> choosePagesToMerge(QWidget* context, PageMergeDialog::Options options)
{
    co_return co_await showDialog<PageMergeRequest>(context, new PageMergeDialog(std::move(options), context));
}

} // namespace app
