#pragma once

#include "palvex_pdf/pdf/pdf_viewer_page.h"

#include <QCoroTask>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QBoxLayout;
class QLabel;

namespace app {

class CircularSpinner;
class CountedTextField;
class ElidedLabel;

// The sticky note being placed: where it goes and what it says. The tab creates it, holds it while
// the placement is shown and disposes it after the placement has gone; the placement writes every
// drag and every keystroke into it, so a placement built again (the page scrolled out and back)
// shows the same note.
class PdfInlineNoteDraft {
public:
    PdfInlineNoteDraft(int page, double atX, double atY) : pageIndex(page), x(atX), y(atY) {}
    PdfInlineNoteDraft(const PdfInlineNoteDraft&) = delete;
    PdfInlineNoteDraft& operator=(const PdfInlineNoteDraft&) = delete;

    // Zero-based.
    int pageIndex = 0;
    // The note's point in PDF points from the lower-left corner of the page's crop box, in the
    // page's unrotated frame: the writer puts the note's top-left corner there.
    double x = 0;
    double y = 0;
    // The comment as typed.
    QString comment;

    // Releases the comment. The draft is not used after it.
    void dispose()
    {
        disposed_ = true;
        comment.clear();
    }
    [[nodiscard]] bool isDisposed() const { return disposed_; }

private:
    bool disposed_ = false;
};

namespace inline_note_layout {

inline constexpr double markerSize = 34;
inline constexpr int commentLimit = 1000;
// How far marker and card (with its shadow) can reach past a page shown smaller than the card.
inline constexpr int reach = 144;

struct Layout {
    QRectF marker;
    QRectF card;
};

// Where the marker and the card stand for the note's view position `point` on a page shown `view`
// large (positions from the page's top-left corner on screen): the marker centred on the point
// and kept on the page; the card beside the marker, right of it when it fits, else left of it,
// kept 8 from the page's edges where the page is large enough.
[[nodiscard]] Layout place(QPointF point, QSizeF view);

} // namespace inline_note_layout

// The placement of a new sticky note over one page: a marker the user drags to the note's place
// and a card with the comment field, an error line and cancel and apply buttons. It covers the
// page and `reach` pixels around it, so a card larger than a small page is not cut; taps beside
// the marker and the card reach the page. Applying with a blank
// comment shows `emptyMessage`; otherwise `onApply` runs with the draft's point and the trimmed
// comment, and a failure shows its message in the card. The editor never writes files.
class PdfInlineNotePlacement : public QWidget {
    Q_OBJECT

public:
    struct Texts {
        QString title;
        QString hintText;
        // The marker's tooltip.
        QString dragHint;
        QString applyLabel;
        QString cancelLabel;
        QString emptyMessage;
    };
    // Writes the note; throws when it could not. It must not be a coroutine lambda: the editor
    // may be gone before the task ends, taking the callable's captures with it.
    using Apply = std::function<QCoro::Task<>(double x, double y, QString text)>;

    // `page`: the viewer's page, for the conversions between points and view positions; `reach`:
    // the widget's margin around the page on every side.
    PdfInlineNotePlacement(std::shared_ptr<PdfInlineNoteDraft> draft, const PdfViewerPage& page, int reach, Texts texts, Apply onApply,
                           std::function<void()> onCancel, QWidget* parent = nullptr);
    ~PdfInlineNotePlacement() override;

    [[nodiscard]] const std::shared_ptr<PdfInlineNoteDraft>& draft() const { return draft_; }
    [[nodiscard]] QWidget* marker() const { return marker_; }
    [[nodiscard]] QWidget* card() const { return card_; }
    [[nodiscard]] CountedTextField* field() const { return field_; }
    [[nodiscard]] QAbstractButton* applyButton() const;
    [[nodiscard]] QAbstractButton* cancelButton() const;
    [[nodiscard]] QWidget* applySpinner() const;
    [[nodiscard]] ElidedLabel* errorLine() const { return error_; }
    [[nodiscard]] bool applying() const { return applying_; }
    [[nodiscard]] const std::optional<QString>& errorText() const { return errorText_; }
    // The page as shown, inside this widget.
    [[nodiscard]] QRectF pageArea() const;
    // The draft's point as the page shows it, from the page's top-left corner.
    [[nodiscard]] QPointF notePosition() const;

    // The apply button's action.
    QCoro::Task<> apply();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class NoteMarker;
    void pressMarker(QPointF globalPosition);
    void dragMarker(QPointF globalPosition, QPointF stepDelta);
    void releaseMarker();
    // Places marker and card for the draft as it stands and shows the state.
    void refresh();
    // Scales the action buttons down when the card is narrower than their row.
    void fitActions();

    std::shared_ptr<PdfInlineNoteDraft> draft_;
    PdfViewerPage page_;
    int reach_;
    Texts texts_;
    Apply onApply_;
    std::function<void()> onCancel_;
    bool applying_ = false;
    std::optional<QString> errorText_;
    // During a drag: the pointer's global position and the note's point when it began.
    std::optional<QPointF> dragStartGlobal_;
    std::optional<QPointF> dragStartPoint_;
    QWidget* marker_ = nullptr;
    QWidget* card_ = nullptr;
    CountedTextField* field_ = nullptr;
    ElidedLabel* error_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
    QAbstractButton* apply_ = nullptr;
    CircularSpinner* spinner_ = nullptr;
    // The buttons' row, their sizes at the theme's size, and the scale they are shown at.
    static constexpr int actionsSpacing = 8;
    QBoxLayout* actionsRow_ = nullptr;
    QSize cancelNatural_;
    QSize applyNatural_;
    double actionsScale_ = 1.0;
};

} // namespace app
