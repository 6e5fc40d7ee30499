/*
 * Lets the user pick whole documents and put them in an order, keeping that order in selected_ and
 * drawing the widgets from it. A ticked box reaches toggle(), a row's arrow reaches move(), and
 * both change selected_ and then call rebuild(), which writes ticks, positions, heading, rows and
 * the merge button back. submit() hands the list and the typed name to finish(), and
 * chooseDocumentsToMerge() returns that to the caller. boxes_ and positions_ run parallel to
 * documents_, so the three must keep the same length and order.
 */
#include "palvex_pdf/ui/home/merge_dialog.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/home/merge_dialog_parts.h"
#include "palvex_pdf/ui/home/ordered_list_row.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/outlined_card.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app::detail {
namespace {

// A candidate row: a click anywhere on it works its check box.
class MergeCandidateRow final : public QWidget {
public:
    explicit MergeCandidateRow(QCheckBox* box, QWidget* parent = nullptr) : QWidget(parent), box_(box) { setCursor(Qt::PointingHandCursor); }

protected:
    // A left click taken by the box itself is not passed up to the row, so it does not switch the
    // box twice. A release outside the row does nothing, which lets the user back out of a press.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            // click() acts as the user would, so toggled fires and the dialog hears of it.
            box_->click();
        }
    }

private:
    QCheckBox* box_;
};

} // namespace

MergeDialog::MergeDialog(QList<LibraryDocument> documents, QWidget* context) : documents_(std::move(documents))
{
    const ColorScheme& colors = AppTheme::current().colors();
    setObjectName(QStringLiteral("merge-dialog"));
    titleLabel()->setText(app::tr(context, QStringLiteral("home.mergePdf")));

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("merge-content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    QLabel* hint = mergeDialogText(TextRole::bodyMedium, colors.onSurfaceVariant, content);
    hint->setObjectName(QStringLiteral("merge-select-hint"));
    bindText(hint, QStringLiteral("home.mergeSelectHint"));
    column->addWidget(hint);

    auto* candidates = new QWidget;
    candidates->setObjectName(QStringLiteral("merge-candidates-column"));
    auto* candidateColumn = new QVBoxLayout(candidates);
    candidateColumn->setContentsMargins(0, 0, 0, 0);
    candidateColumn->setSpacing(0);
    for (const LibraryDocument& document : documents_) {
        auto* box = new QCheckBox;
        box->setObjectName(QStringLiteral("merge-candidate-") + document.id());
        box->setAccessibleName(document.name());
        auto* row = new MergeCandidateRow(box, candidates);
        row->setObjectName(QStringLiteral("merge-candidate-row-") + document.id());
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 4, 8, 4);
        line->setSpacing(12);
        // The row needs the box in its constructor, so the box is made first without a parent and
        // given to the row here.
        box->setParent(row);
        line->addWidget(box, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* name = new ElidedLabel(document.name(), row);
        name->setObjectName(QStringLiteral("merge-candidate-name-") + document.id());
        name->setFont(AppTheme::font(TextRole::bodyLarge));
        name->setColor(colors.onSurface);
        texts->addWidget(name);
        QLabel* position = mergeDialogText(TextRole::bodySmall, colors.primary, row);
        position->setObjectName(QStringLiteral("merge-candidate-position-") + document.id());
        // mergeDialogText() turns wrapping on; the position is a short note that stays on one
        // line.
        position->setWordWrap(false);
        texts->addWidget(position);
        line->addLayout(texts, 1);
        candidateColumn->addWidget(row);
        // Appended once per document, so index i means the same candidate in boxes_, positions_
        // and documents_; rebuild() relies on it.
        boxes_.append(box);
        positions_.append(position);
        // The document is captured by value, so the handler does not depend on a reference into
        // documents_.
        connect(box, &QCheckBox::toggled, this, [this, document](bool ticked) { toggle(document, ticked); });
    }
    candidateColumn->addStretch(1);
    // Stretch 3 here and 2 for the order box below share out the height the other parts leave: of
    // 300 pixels the candidates get about 180 and the order about 120.
    column->addWidget(mergeDialogList(QStringLiteral("merge-candidates"), candidates), 3);

    heading_ = mergeDialogText(TextRole::titleSmall, colors.onSurface, content);
    heading_->setObjectName(QStringLiteral("merge-order-heading"));
    column->addWidget(heading_);

    order_ = orderedListBox(QStringLiteral("merge-order"), QStringLiteral("home.mergeNoneSelected"), content);
    column->addWidget(order_.card, 2);

    // Set once, in the language the dialog opened in.
    name_ = mergeNameField(column, QStringLiteral("merge-name"), QStringLiteral("home.mergeName"),
                           app::tr(context, QStringLiteral("home.defaultMergedPdf")), [this] { merge_->setEnabled(canSubmit()); },
                           [this] { submit(); });

    QLabel* copyHint = mergeDialogText(TextRole::bodySmall, colors.onSurfaceVariant, content);
    copyHint->setObjectName(QStringLiteral("merge-copy-hint"));
    bindText(copyHint, QStringLiteral("home.mergeCopyHint"));
    column->addWidget(copyHint);

    // With these limits a window 600 high gives a content height of 420, one 900 high gives 630
    // cut to 540, and one 400 high gives 280 raised to 300.
    merge_ = frameMergeDialog(this, content, context,
                              {contentWidth, heightShare, minimumHeight, maximumHeight, QStringLiteral("merge-cancel"),
                               QStringLiteral("merge-submit"), QStringLiteral("home.mergeAndOpen")},
                              [this] { submit(); });
    // The heading, positions and tooltips carry arguments, so the whole rebuild() is bound instead
    // of single keys. It uses merge_, name_ and order_, and so must come after all of them are
    // set.
    TextBinding::bind(this, [this] { rebuild(); });
    rebuild();
}

void MergeDialog::toggle(const LibraryDocument& document, bool ticked)
{
    // Compared by id, so ticking a document that is already listed keeps its place and adds no
    // second entry.
    const bool listed = std::any_of(selected_.begin(), selected_.end(), [&](const LibraryDocument& d) { return d.id() == document.id(); });
    if (ticked && !listed) {
        selected_.append(document);
    } else if (!ticked) {
        // The later entries close up: after ticking C and then A the order is C, A, and unticking
        // C makes A number 1.
        selected_.removeIf([&](const LibraryDocument& d) { return d.id() == document.id(); });
    }
    rebuild();
}

void MergeDialog::move(int index, int delta)
{
    // For index 0 and delta -1 the target is -1, and the move is dropped.
    const qsizetype target = index + delta;
    if (index < 0 || index >= selected_.size() || target < 0 || target >= selected_.size()) {
        return;
    }
    selected_.move(index, target);
    rebuild();
    // Has to follow rebuild(), since the focus belongs on a button of the new rows. The old rows
    // bear the same names until they are deleted, but they are no longer under the list's widget
    // and cannot be found by mistake.
    OrderedListRow::refocusMoved(order_.list->widget(), QStringLiteral("merge-order"), static_cast<int>(target), delta);
}

bool MergeDialog::canSubmit() const { return selected_.size() >= 2 && !name_->text().trimmed().isEmpty(); }

void MergeDialog::submit()
{
    // Enter in the name field comes here even while the merge button is disabled, so the condition
    // is tested again.
    if (canSubmit()) {
        finish(MergeRequest{selected_, name_->text()});
    }
}

void MergeDialog::rebuild()
{
    for (qsizetype i = 0; i < documents_.size(); ++i) {
        const QString& id = documents_[i].id();
        const auto place = std::find_if(selected_.begin(), selected_.end(), [&id](const LibraryDocument& d) { return d.id() == id; });
        const bool ticked = place != selected_.end();
        // Without the blocker setChecked() would emit toggled, which calls toggle() and then
        // rebuild() again from inside this loop.
        const QSignalBlocker quiet(boxes_[i]);
        boxes_[i]->setChecked(ticked);
        positions_[i]->setVisible(ticked);
        if (ticked) {
            // The distance from the start is 0-based, so the first document ticked shows position
            // 1.
            positions_[i]->setText(app::trArgs(this, QStringLiteral("home.mergePosition"),
                                               {{QStringLiteral("position"), QString::number(place - selected_.begin() + 1)}}));
        }
    }
    heading_->setText(app::trArgs(this, QStringLiteral("home.mergeOrder"), {{QStringLiteral("count"), QString::number(selected_.size())}}));
    rebuildOrder();
    merge_->setEnabled(canSubmit());
}

void MergeDialog::rebuildOrder()
{
    // Taken once and captured, so all the rows agree on which of them is last.
    const int count = static_cast<int>(selected_.size());
    replaceOrderedRows(order_, QStringLiteral("merge-order"), count, [this, count](int i, QWidget* parent) {
        const TextArgs name{{QStringLiteral("name"), selected_[i].name()}};
        auto* row = new OrderedListRow({.name = QStringLiteral("merge-order"),
                                        .index = i,
                                        .count = count,
                                        .title = selected_[i].name(),
                                        .moveUpTip = app::trArgs(this, QStringLiteral("home.moveUp"), name),
                                        .moveDownTip = app::trArgs(this, QStringLiteral("home.moveDown"), name),
                                        .removeTip = std::nullopt},
                                       parent);
        // The captured index stays right because rows are replaced as a whole after a change. A
        // row emits this while it is itself being replaced, which works because the old rows are
        // deleted later.
        connect(row, &OrderedListRow::moveRequested, this, [this, i](int delta) { move(i, delta); });
        return row;
    });
}

// The result holds a value when submit() called finish() with a request; the cancel action calls
// finish() without one.
QCoro::Task<std::optional<MergeRequest>> chooseDocumentsToMerge(QWidget* context, QList<LibraryDocument> documents)
{
    co_return co_await showDialog<MergeRequest>(context, new MergeDialog(std::move(documents), context));
}

} // namespace app::detail
