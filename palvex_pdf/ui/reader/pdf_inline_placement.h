#pragma once

#include <QCoroTask>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;

namespace app {

class CircularSpinner;
class IconButton;

// What the host of an on-page placement editor gives it: the texts and the three callbacks.
struct PdfInlinePlacementHost {
    // Tooltips of the confirm and cancel buttons.
    QString confirmLabel;
    QString cancelLabel;
    // Tooltip and spoken name of the resize handle; spoken name of the box.
    QString resizeLabel;
    QString moveLabel;
    // Shown below the box after a confirm failed.
    QString errorText;
    // Told every new box, in page units.
    std::function<void(QRectF)> onChanged;
    // Applies the box; throws when it could not. It must not be a coroutine lambda: the editor
    // may be gone before the task ends, taking the callable's captures with it.
    std::function<QCoro::Task<>(QRectF)> onConfirm;
    std::function<void()> onCancel;
};

// The look and behaviour the signature and picture placements share. The editor fills the page's
// area on screen; it keeps a box in page units (origin top-left, y down) and shows it scaled to
// the area, with a resize handle on its bottom-right corner, a floating bar of confirm and cancel
// above it and, after a failed confirm, an error banner below it. Everything stays inside the
// area. Each drag step of the box or the handle goes to the subclass's rules; the editor never
// writes files, its host's confirm does.
class PdfInlinePlacement : public QWidget {
    Q_OBJECT

public:
    ~PdfInlinePlacement() override;

    // The current box in page units.
    [[nodiscard]] QRectF box() const { return box_; }
    [[nodiscard]] QSizeF pageSize() const { return page_; }
    [[nodiscard]] bool applying() const { return applying_; }
    [[nodiscard]] bool applyFailed() const { return applyFailed_; }
    // The box as the area shows it.
    [[nodiscard]] QRectF screenBox() const;

    [[nodiscard]] QWidget* boxWidget() const { return boxWidget_; }
    [[nodiscard]] QWidget* handle() const { return handle_; }
    [[nodiscard]] QWidget* bar() const { return bar_; }
    [[nodiscard]] QAbstractButton* confirmButton() const;
    [[nodiscard]] QAbstractButton* cancelButton() const;
    [[nodiscard]] QWidget* confirmSpinner() const;
    [[nodiscard]] QWidget* errorBanner() const { return banner_; }

    // Runs the host's confirm with the current box (nothing while one runs or the subclass
    // refuses).
    QCoro::Task<> confirm();

protected:
    // `key` names the parts: "<key>-preview", "-resize", "-confirm", "-cancel".
    PdfInlinePlacement(const QString& key, QSizeF page, PdfInlinePlacementHost host, QWidget* parent);

    // The box kept on the page by the subclass's rule (fit or bound).
    [[nodiscard]] virtual QRectF keepOnPage(const QRectF& box) const = 0;
    // The box after one drag step of `delta` page units on the box.
    [[nodiscard]] virtual QRectF moved(const QRectF& box, QPointF delta) const = 0;
    [[nodiscard]] virtual double ratio() const = 0;
    // Whether drags act now.
    [[nodiscard]] virtual bool canEdit() const { return !applying_; }
    [[nodiscard]] virtual bool canConfirm() const { return !applying_; }
    // Paints the box (frame and content) at `size` logical pixels.
    virtual void paintBox(QPainter& painter, QSizeF size) = 0;

    // Stores a box without telling the host (the host's own updates).
    void setBox(const QRectF& box);
    // Keeps the box on the page; when it changed: stores it, clears the failure and tells the host.
    void change(const QRectF& box);
    // Tells the host the current box.
    void tellHost();
    void setPageSize(QSizeF page) { page_ = page; }
    void clearApplyFailed() { applyFailed_ = false; }
    // Lays the parts out again and updates the buttons.
    void refresh();

    void resizeEvent(QResizeEvent* event) override;

private:
    void dragBox(QPointF pixels);
    void dragHandle(QPointF pixels);
    [[nodiscard]] QPointF toPageUnits(QPointF pixels) const;

    QSizeF page_;
    PdfInlinePlacementHost host_;
    QRectF box_;
    bool applying_ = false;
    bool applyFailed_ = false;
    QWidget* boxWidget_;
    QWidget* handle_;
    QWidget* bar_;
    IconButton* confirm_;
    IconButton* cancel_;
    CircularSpinner* spinner_;
    QWidget* banner_;
    QLabel* bannerText_;
};

} // namespace app
