/*
 * A tall widget holds real row widgets only near the part of it that can be seen. setRows() fixes
 * the height, and scrolling, resizing, moving or showing the column all lead to placeRows(). That
 * turns the visible band into a range of indexes, reuses live rows by key, builds the missing ones
 * and retires the others. live_ holds the rows of the last placement with the index each had then.
 * The enclosing scroll area is looked up again at each placement, so the column may be moved to
 * another parent.
 */
#include "palvex_pdf/ui/kit/windowed_column.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace app {

void retireWidget(QWidget* widget)
{
    widget->hide();
    widget->setObjectName(QString());
    for (QObject* child : widget->findChildren<QObject*>()) {
        child->setObjectName(QString());
    }
    widget->deleteLater();
}

WindowedColumn::WindowedColumn(Source source, int rowSpacing, QWidget* parent)
    : QWidget(parent), source_(std::move(source)), rowSpacing_(rowSpacing)
{
    // The layout alone decides the width; the height comes from setRows().
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void WindowedColumn::setRows(int count, int rowHeight)
{
    count_ = std::max(0, count);
    rowHeight_ = rowHeight;
    // Three rows of 40 with a spacing of 8 make 3 * 40 + 2 * 8 = 136. Zero rows are a case of
    // their own, as the formula would give a negative height.
    setFixedHeight(count_ == 0 ? 0 : count_ * rowHeight_ + (count_ - 1) * rowSpacing_);
    // Called directly because an unchanged height brings no resize event, though the rows behind
    // the indexes may be different ones.
    placeRows();
}

void WindowedColumn::dropRows()
{
    for (LiveRow& live : live_) {
        if (live.row) {
            retireWidget(live.row);
        }
    }
    live_.clear();
}

QList<QWidget*> WindowedColumn::builtRows() const
{
    QList<std::pair<int, QWidget*>> ordered;
    for (const LiveRow& live : live_) {
        if (live.row) {
            ordered.append({live.index, live.row.data()});
        }
    }
    // The hash has no order of its own, so the rows are sorted by index.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<QWidget*> rows;
    rows.reserve(ordered.size());
    for (const auto& entry : ordered) {
        rows.append(entry.second);
    }
    return rows;
}

QRect WindowedColumn::visibleBand() const
{
    if (scrollArea_ != nullptr) {
        const QWidget* viewport = scrollArea_->viewport();
        // The viewport's corner is mapped into the column: scrolled down by 500, a column at the
        // top of the content gets a band that starts at y = 500.
        return QRect(mapFrom(viewport, QPoint(0, 0)), viewport->size());
    }
    const QWidget* top = window();
    return top == this ? rect() : QRect(mapFrom(top, QPoint(0, 0)), top->size());
}

void WindowedColumn::watchScrollArea()
{
    QAbstractScrollArea* found = nullptr;
    QList<QPointer<QWidget>> ancestors;
    for (QWidget* child = this; child->parentWidget() != nullptr; child = child->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(child->parentWidget()->parentWidget());
        // A scroll area's content sits inside its viewport, so the area is the grandparent and the
        // widget between must be that viewport. This keeps other children of such an area from
        // matching.
        if (area != nullptr && area->viewport() == child->parentWidget()) {
            found = area;
            break;
        }
        ancestors.append(child->parentWidget());
    }
    // This runs at every scroll step, and usually nothing has changed.
    if (found == scrollArea_ && ancestors == watchedAncestors_) {
        return;
    }
    for (const QPointer<QWidget>& ancestor : watchedAncestors_) {
        if (ancestor) {
            ancestor->removeEventFilter(this);
        }
    }
    // The old hooks are removed even when the area is the same and just the ancestors differ;
    // otherwise valueChanged would be connected twice.
    if (scrollArea_ != nullptr) {
        scrollArea_->viewport()->removeEventFilter(this);
        scrollArea_->verticalScrollBar()->disconnect(this);
    }
    scrollArea_ = found;
    watchedAncestors_ = found != nullptr ? ancestors : QList<QPointer<QWidget>>{};
    for (const QPointer<QWidget>& ancestor : watchedAncestors_) {
        ancestor->installEventFilter(this);
    }
    if (found != nullptr) {
        found->viewport()->installEventFilter(this);
        connect(found->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeRows(); });
    }
}

QWidget* WindowedColumn::keptFor(LiveRow& live, int index) const
{
    // refit is called with the old and the new index and may update the row as well as judge it.
    // Null also covers a row widget that was destroyed elsewhere.
    if (!live.row || (source_.refit && !source_.refit(live.row, live.index, index))) {
        return nullptr;
    }
    return live.row;
}

void WindowedColumn::placeRows()
{
    // Building, moving, showing or hiding rows can send events that lead back here while live_ is
    // half emptied, so nested calls are dropped.
    if (placing_) {
        return;
    }
    placing_ = true;
    watchScrollArea();
    const int pitch = rowHeight_ + rowSpacing_;
    int first = 0;
    // With last below first the range is empty: the loop builds nothing, and the live rows are
    // retired unless one holds the focus.
    int last = -1;
    if (count_ > 0 && rowHeight_ > 0) {
        // A width of 0, as before the first layout, would make the intersection empty, so at least
        // 1 is used.
        const QRect band = visibleBand().adjusted(0, -bandMargin, 0, bandMargin).intersected(QRect(0, 0, std::max(1, width()), height()));
        if (!band.isEmpty()) {
            // With 100 rows of 40 and a spacing of 8, a viewport 300 high scrolled to 1000 covers
            // 1000 to 1299, or 760 to 1539 with the margin. Divided by 48 that gives rows 15 to
            // 32.
            first = std::clamp(band.top() / pitch, 0, count_ - 1);
            last = std::clamp(band.bottom() / pitch, 0, count_ - 1);
        }
    }
    QHash<QString, LiveRow> kept;
    // Room for the rows of the range and one more, the focused row outside it.
    kept.reserve(last - first + 2);
    for (int i = first; i <= last; ++i) {
        QString key = source_.key(i);
        QWidget* row = nullptr;
        if (const auto found = live_.find(key); found != live_.end()) {
            row = keptFor(*found, i);
            if (row == nullptr && found->row) {
                // Retired before the new row is built, so the two never share an object name.
                retireWidget(found->row);
            }
            // Entries are taken out as they are used, so what remains in live_ after the loop is
            // the rows that left the range.
            live_.erase(found);
        }
        if (row == nullptr) {
            row = source_.build(i, this);
        }
        row->setGeometry(0, i * pitch, width(), rowHeight_);
        row->show();
        kept.insert(std::move(key), {row, i});
    }
    // Hiding the focused row would hand the focus to the next widget, and the scroll area would
    // scroll back to show it: that row stays, as long as it still shows what it showed there.
    const QWidget* focus = QApplication::focusWidget();
    for (auto gone = live_.begin(); gone != live_.end(); ++gone) {
        if (!gone->row) {
            continue;
        }
        const bool holdsFocus = focus != nullptr && (focus == gone->row || gone->row->isAncestorOf(focus));
        // The old index must still exist and still carry the same key, because the data may have
        // shrunk or shifted since; a focused row that fails this is retired like the others.
        if (holdsFocus && gone->index < count_ && source_.key(gone->index) == gone.key() && keptFor(*gone, gone->index) != nullptr) {
            gone->row->setGeometry(0, gone->index * pitch, width(), rowHeight_);
            kept.insert(gone.key(), *gone);
            continue;
        }
        retireWidget(gone->row);
    }
    live_ = std::move(kept);
    orderTabStops();
    placing_ = false;
}

void WindowedColumn::orderTabStops()
{
    // Tab goes through the rows in their order, each row's own stops in theirs.
    QWidget* previous = nullptr;
    for (QWidget* row : builtRows()) {
        const QList<QWidget*> stops = source_.tabStops ? source_.tabStops(row) : QList<QWidget*>{row};
        for (QWidget* next : stops) {
            if (previous != nullptr) {
                // Qt's default tab order follows creation, and rows built while scrolling up are
                // newer than the rows below them, so the chain is linked anew after each
                // placement.
                QWidget::setTabOrder(previous, next);
            }
            previous = next;
        }
    }
}

QWidget* WindowedColumn::revealRow(int index)
{
    if (index < 0 || index >= count_) {
        return nullptr;
    }
    const int top = index * (rowHeight_ + rowSpacing_);
    if (auto* area = qobject_cast<QScrollArea*>(scrollArea_.data())) {
        // The row's middle is the target, with one row height around it: row 10 at 40 + 8 starts
        // at 480, so 460 to 540 is brought into view. Only a QScrollArea offers this call; other
        // kinds of area are not scrolled.
        area->ensureVisible(0, mapTo(area->widget(), QPoint(0, top + rowHeight_ / 2)).y(), 0, rowHeight_);
    }
    // If the scroll bar did not move, no placement has followed, so one is made here. The result
    // is null when the row still lies outside the band.
    placeRows();
    const auto found = live_.constFind(source_.key(index));
    return found == live_.constEnd() ? nullptr : found->row.data();
}

void WindowedColumn::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeRows();
}

// A column that is itself the scroll area's content is moved by scrolling and gets the event here;
// one nested deeper learns of it from the watched ancestors.
void WindowedColumn::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    placeRows();
}

void WindowedColumn::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    placeRows();
}

bool WindowedColumn::eventFilter(QObject* watched, QEvent* event)
{
    // Only the viewport and the ancestors up to it are watched.
    if (watched != this && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        placeRows();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace app
