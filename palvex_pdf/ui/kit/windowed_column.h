#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractScrollArea;

namespace app {

// Takes a widget of an earlier build out of sight and out of reach by name (its own and its
// children's) at once, and deletes it once the event that may have started the build returned.
void retireWidget(QWidget* widget);

// A column of rows of one height, a fixed spacing apart, for lists of many thousands: it knows
// its height without building them, and only the rows inside the visible band of the enclosing
// scroll area (or of the window), plus a margin, exist as widgets. A row is known by its key; a
// row whose key is still shown, and that its source says still fits, is kept from one update or
// scroll step to the next. The row holding the keyboard focus stays while scrolled out of the
// band, so the focus neither drops nor drags the view back to it.
class WindowedColumn : public QWidget {
    Q_OBJECT

public:
    // Rows built beyond each edge of the visible band, in pixels.
    static constexpr int bandMargin = 240;

    struct Source {
        // The identity of the row at `index` (from 0), unique within the column.
        std::function<QString(int index)> key;
        std::function<QWidget*(int index, QWidget* parent)> build;
        // Whether `row`, built for the key now at `to` (it was at `from`), still shows that row,
        // once brought up to date by it; false builds a new one. Absent: every row fits.
        std::function<bool(QWidget* row, int from, int to)> refit;
        // The row and those of its children that Tab stops at, in order. Absent: the row alone.
        std::function<QList<QWidget*>(QWidget* row)> tabStops;
    };

    WindowedColumn(Source source, int rowSpacing, QWidget* parent = nullptr);

    // The column now holds `count` rows of `rowHeight` pixels; the rows in sight are placed.
    void setRows(int count, int rowHeight);
    // Forgets every row; the next placement builds the rows it shows anew.
    void dropRows();
    [[nodiscard]] int count() const { return count_; }
    [[nodiscard]] int rowHeight() const { return rowHeight_; }
    [[nodiscard]] int rowSpacing() const { return rowSpacing_; }
    // The rows in existence, in display order.
    [[nodiscard]] QList<QWidget*> builtRows() const;
    // Builds and shows the row of `index` and scrolls it into view.
    QWidget* revealRow(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct LiveRow {
        QPointer<QWidget> row;
        int index;
    };

    void placeRows();
    void watchScrollArea();
    [[nodiscard]] QRect visibleBand() const;
    // The row's live entry kept for `index` if it still fits there, else null.
    [[nodiscard]] QWidget* keptFor(LiveRow& live, int index) const;
    void orderTabStops();

    Source source_;
    int rowSpacing_;
    int count_ = 0;
    int rowHeight_ = 0;
    QHash<QString, LiveRow> live_;
    QPointer<QAbstractScrollArea> scrollArea_;
    // The widgets between the column and the scroll area's viewport: when one of them moves, the
    // column moves in the band.
    QList<QPointer<QWidget>> watchedAncestors_;
    bool placing_ = false;
};

} // namespace app
