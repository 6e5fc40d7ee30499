/*
 * Covers a window with a child widget that hosts one dialog and turns its closing into the result
 * of a coroutine. showRoute() creates the overlay, shows it and suspends on result_; finish(),
 * reached from a key, a click or closeDialog(), completes it. Resizes of the window and layout
 * requests of the dialog arrive through the event filter and lead to placeDialog(). Nested
 * overlays are siblings under the window, and only the last unfinished one holds the focus.
 */
#include "palvex_pdf/ui/kit/dialog_overlay.h"

#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/kit/widget_tree.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>

namespace app {

namespace {

// Room the dialog always leaves to the window's edges.
constexpr int horizontalInset = 40;
constexpr int verticalInset = 24;

bool isTextField(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) != nullptr || qobject_cast<const QTextEdit*>(widget) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

} // namespace

// The focused widget is recorded before anything here can move the focus, so finish() can restore
// it. Reparenting gives the overlay ownership of the dialog, and the geometry must be set before
// placeDialog(), which measures against it.
DialogOverlay::DialogOverlay(QWidget* window, QWidget* dialog, DialogOptions options)
    : QWidget(window), dialog_(dialog), options_(options), previousFocus_(QApplication::focusWidget())
{
    setObjectName(QStringLiteral("dialog-scrim"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    dialog_->setParent(this);
    setGeometry(window->rect());
    window->installEventFilter(this);
    dialog_->installEventFilter(this);
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { keepFocusInside(now); });
    placeDialog();
}

// The base destructor moves the focus away from the dying children; this overlay must not hear it.
DialogOverlay::~DialogOverlay()
{
    disconnect(focusWatch_);
}

QCoro::Task<std::any> DialogOverlay::showRoute(QWidget* context, QWidget* dialog, DialogOptions options)
{
    QWidget* const window = hostWindow(context);
    auto* overlay = new DialogOverlay(window, dialog, options);
    // The overlay hangs off the window, above the root that carries the language: it takes the
    // caller's language with it.
    if (auto* language = LanguageScope::maybeOf(context)) {
        LanguageScope::install(overlay, language);
    }
    overlay->show();
    overlay->raise();
    overlay->dialog_->show();
    // Placed again because installing the language and showing the dialog can change its size
    // hint, as when AppDialog reveals its title.
    overlay->placeDialog();
    // The overlay has just been raised above everything, so the snack bar has to be lifted after
    // it.
    if (auto* snackBars = SnackBarQueue::find(window)) {
        snackBars->raiseBar();
    }
    overlay->focusFirstField();
    std::optional<std::any> result = co_await overlay->result_;
    co_return result.value_or(std::any{});
}

DialogOverlay* DialogOverlay::of(const QWidget* inside)
{
    for (auto* current = inside; current != nullptr; current = current->parentWidget()) {
        if (auto* overlay = qobject_cast<DialogOverlay*>(const_cast<QWidget*>(current))) {
            return overlay;
        }
    }
    return nullptr;
}

std::vector<DialogOverlay*> DialogOverlay::openOver(const QWidget* window)
{
    std::vector<DialogOverlay*> open;
    for (auto* overlay : window->findChildren<DialogOverlay*>(QString(), Qt::FindDirectChildrenOnly)) {
        // A finished overlay remains a child until its deferred deletion runs, so it is skipped.
        // raise() moves a widget to the end of the child list, which puts the top dialog last.
        if (!overlay->finished_) {
            open.push_back(overlay);
        }
    }
    return open;
}

bool DialogOverlay::isTop() const
{
    const auto open = openOver(parentWidget());
    return !open.empty() && open.back() == this;
}

void DialogOverlay::finish(std::any result)
{
    if (finished_) {
        return;
    }
    // Set before hide() and setFocus(), whose focus changes would otherwise make keepFocusInside()
    // pull the focus back. It also takes this overlay out of openOver(), so the one below counts
    // as top again.
    finished_ = true;
    hide();
    if (previousFocus_) {
        previousFocus_->setFocus(Qt::OtherFocusReason);
    }
    // Deletion waits for the event loop, so result_ still exists when it is completed next.
    deleteLater();
    result_.complete(std::move(result));
}

void closeDialog(const QWidget* inside, std::any result)
{
    if (auto* overlay = DialogOverlay::of(inside)) {
        overlay->finish(std::move(result));
    }
}

void DialogOverlay::placeDialog()
{
    const QSize room = size() - QSize(2 * horizontalInset, 2 * verticalInset);
    const QSize hint = dialog_->sizeHint().expandedTo(dialog_->minimumSizeHint());
    // In a window 800 wide the room is 720: a hint of 200 becomes 280, 300 stays and 900 becomes
    // 720. At 300 wide the room is 220, and the inner min lowers the lower bound to 220 too, since
    // std::clamp needs it no greater than the upper one.
    const int width = std::clamp(hint.width(), std::min(280, room.width()), std::max(room.width(), 0));
    const int wanted = dialog_->hasHeightForWidth() ? dialog_->heightForWidth(width) : hint.height();
    const int height = std::min(wanted, std::max(room.height(), 0));
    if (options_.placement == DialogOptions::Placement::bottomSheet) {
        // A window 1000 wide gets a sheet of 640 starting at x = 180; one of 600 is filled from
        // edge to edge. The height leaves at least 24 free at the top.
        const int sheetWidth = std::min(this->width(), DialogOptions::sheetMaxWidth);
        const int sheetHeight = dialog_->hasHeightForWidth() ? dialog_->heightForWidth(sheetWidth) : hint.height();
        const int shown = std::min(sheetHeight, std::max(this->height() - verticalInset, 0));
        dialog_->setGeometry((this->width() - sheetWidth) / 2, this->height() - shown, sheetWidth, shown);
        return;
    }
    dialog_->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

void DialogOverlay::focusFirstField()
{
    const auto children = dialog_->findChildren<QWidget*>();
    const auto field = std::ranges::find_if(children, [](const QWidget* w) {
        return isTextField(w) && w->isEnabled() && w->isVisibleTo(w->window()) && w->focusPolicy() != Qt::NoFocus;
    });
    // Without a usable text field the overlay takes the focus itself, so Esc and Enter still
    // arrive in keyPressEvent().
    if (field != children.end()) {
        (*field)->setFocus(Qt::OtherFocusReason);
    } else {
        setFocus(Qt::OtherFocusReason);
    }
}

// Tab order and clicks may move the focus below the scrim; it comes back to the top dialog.
void DialogOverlay::keepFocusInside(QWidget* now)
{
    // A null widget means the application has no focus, and other windows are left alone. Only the
    // top overlay reacts, or nested ones would take the focus from each other.
    if (finished_ || now == nullptr || hostWindow(now) != parentWidget() || !isTop()) {
        return;
    }
    if (now != this && !isAncestorOf(now)) {
        setFocus(Qt::OtherFocusReason);
    }
}

void DialogOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(255 * scrimOpacity)));
}

void DialogOverlay::mousePressEvent(QMouseEvent* event)
{
    // Accepting stops the press from going on to the window. Presses the dialog ignores also
    // arrive here, hence the geometry test before closing.
    event->accept();
    if (options_.dismissible && !dialog_->geometry().contains(event->position().toPoint())) {
        finish();
    }
}

void DialogOverlay::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        if (options_.dismissible) {
            finish();
        }
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The ancestor test keeps Enter from clicking a button outside this overlay.
        if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget()); button && isAncestorOf(button)) {
            button->click();
        } else if (submit_) {
            // Runs a copy, because the handler may replace submit_ while it is still executing.
            const auto handler = submit_;
            handler();
        }
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

bool DialogOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        placeDialog();
    }
    // Follows the dialog when its contents change size, for example after setContent().
    if (watched == dialog_ && event->type() == QEvent::LayoutRequest) {
        placeDialog();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace app
