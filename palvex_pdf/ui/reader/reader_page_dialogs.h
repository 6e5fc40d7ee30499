#pragma once

#include "palvex_pdf/ui/kit/app_dialog.h"

#include <QCoroTask>
#include <QList>

#include <optional>

class QComboBox;
class QLineEdit;
class QScrollArea;

namespace app {

class CountedTextField;
class LabeledField;

// The name a page copy or a split part starts with: the library name's last path segment without
// its extension. The cut is at the last dot unless that dot is the first character, so
// "Informe.final.pdf" gives "Informe.final" while ".pdf" and a name without a dot stay whole.
[[nodiscard]] QString readerDocumentBaseName(const QString& name);

// Compress: keep the images as they are, or reduce them. The dialog answers true for "reduce".
class ReaderCompressDialog : public AppDialog {
    Q_OBJECT

public:
    static constexpr int contentWidth = 360;
    explicit ReaderCompressDialog(QWidget* parent = nullptr);
};

// Watermark text for every page: at most `maxLength` characters, shown with a counter. Answers
// the text with its outer blanks removed (possibly empty).
class ReaderWatermarkDialog : public AppDialog {
    Q_OBJECT

public:
    static constexpr int contentWidth = 390;
    static constexpr int maxLength = 40;
    explicit ReaderWatermarkDialog(QWidget* parent = nullptr);
    [[nodiscard]] CountedTextField* field() const { return field_; }

private:
    CountedTextField* field_;
};

struct ReaderRotateRequest {
    // The pages as typed ("1,3-5").
    QString pages;
    // 90, 180 or 270, clockwise.
    int degrees = 90;
};

// Which pages to turn, and by how much.
class ReaderRotateDialog : public AppDialog {
    Q_OBJECT

public:
    static constexpr int contentWidth = 390;
    ReaderRotateDialog(int pageCount, QWidget* parent = nullptr);
    [[nodiscard]] QLineEdit* pagesField() const { return pages_; }
    [[nodiscard]] QComboBox* rotationBox() const { return rotation_; }

private:
    void submit();

    QLineEdit* pages_;
    QComboBox* rotation_;
    int degrees_ = 90;
};

// The pages of a document as rows the user drags into a new order by their handles. Rows are
// painted, not widgets, so a long document opens and scrolls at once. A drag follows the list's
// own pointer events: press on a row's handle, move, release; the row ends where it was dropped.
class ReorderablePageList : public QWidget {
    Q_OBJECT

public:
    static constexpr int rowHeight = 56;
    static constexpr int handleWidth = 56;

    explicit ReorderablePageList(int pageCount, QWidget* parent = nullptr);

    // Zero-based page indices, top row first.
    [[nodiscard]] const QList<qint64>& order() const { return order_; }
    // The row at `position`, in the list's coordinates; its handle at the leading end.
    [[nodiscard]] QRect rowRect(int position) const;
    [[nodiscard]] QRect handleRect(int position) const;
    [[nodiscard]] bool dragging() const { return dragFrom_.has_value(); }

    [[nodiscard]] QSize sizeHint() const override;

signals:
    void orderChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    [[nodiscard]] int dropPosition() const;
    void paintRow(QPainter& painter, const QRect& rect, qint64 pageIndex, bool lifted) const;
    void move(int from, int to);

    QList<qint64> order_;
    std::optional<int> dragFrom_;
    int grabOffset_ = 0;
    int pointerY_ = 0;
    int focusRow_ = 0;
};

// The new order of the pages; the dialog answers a copy of the list's order.
class ReaderReorderDialog : public AppDialog {
    Q_OBJECT

public:
    static constexpr int contentWidth = 390;
    static constexpr double heightShare = 0.6;
    static constexpr int maxListHeight = 500;
    // `context` is the widget whose window the list's height follows.
    ReaderReorderDialog(int pageCount, const QWidget* context, QWidget* parent = nullptr);
    [[nodiscard]] ReorderablePageList* list() const { return list_; }
    [[nodiscard]] QScrollArea* scrollArea() const { return scroll_; }

private:
    ReorderablePageList* list_;
    QScrollArea* scroll_;
};

// Where to cut: after page k, 1 <= k < count. Answers the number typed, or nothing for a text
// that is not a whole number.
class ReaderSplitDialog : public AppDialog {
    Q_OBJECT

public:
    static constexpr int contentWidth = 390;
    ReaderSplitDialog(int pageCount, int prefill, QWidget* parent = nullptr);
    [[nodiscard]] QLineEdit* field() const { return field_; }

private:
    void submit();

    QLineEdit* field_;
};

// Each over the window of `context`; nothing when cancelled, dismissed or closed by a click outside.
QCoro::Task<std::optional<bool>> askReaderCompressMode(QWidget* context);
QCoro::Task<std::optional<QString>> askReaderWatermark(QWidget* context);
QCoro::Task<std::optional<ReaderRotateRequest>> askReaderRotation(QWidget* context, int pageCount);
QCoro::Task<std::optional<QList<qint64>>> askReaderPageOrder(QWidget* context, int pageCount);
QCoro::Task<std::optional<qint64>> askReaderSplitPoint(QWidget* context, int pageCount, int prefill);

} // namespace app
