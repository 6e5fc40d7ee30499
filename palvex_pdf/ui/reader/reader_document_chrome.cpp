/*
 * Builds the widgets around a reader tab's document and keeps them in step with the tab. The
 * chrome constructor stacks toolbar, notice bars, working area and page bar once, and most start
 * hidden; updateState then reads the page's flags, adapter and statuses and shows, fills and
 * enables them. The widgets hold little state of their own: a click runs a command on the page or
 * its adapter, and the result is seen at the next updateState. The working area picks rail or
 * signature panel by width, and the progress overlay lies over the whole tab outside the layout,
 * so it must be fitted by hand.
 */
#include "palvex_pdf/ui/reader/reader_document_chrome.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/pdf/pdf_reader_adapter.h"
#include "palvex_pdf/ui/kit/app_button.h"
#include "palvex_pdf/ui/kit/circular_spinner.h"
#include "palvex_pdf/ui/kit/flow_layout.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/kit/linear_progress_line.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/reader/reader_document_page.h"
#include "palvex_pdf/ui/reader/reader_tool_rail.h"
#include "palvex_pdf/ui/reader/reader_toolbar.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QAccessible>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int kBarIconSize = 20;

QLabel* chromeIconLabel(const QString& icon, QWidget* parent, const QColor& color)
{
    auto* label = new QLabel(parent);
    // The icon is drawn once, in the given colour and at the parent's pixel ratio at this moment;
    // the label does not redraw it later.
    label->setPixmap(AppIcons::pixmap(icon, QSize(kBarIconSize, kBarIconSize), color, parent->devicePixelRatioF()));
    label->setFixedSize(kBarIconSize, kBarIconSize);
    return label;
}

void addChromeShadow(QWidget* widget, qreal blur, qreal offset)
{
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(blur);
    shadow->setOffset(0, offset);
    shadow->setColor(QColor(0, 0, 0, 60));
    // The widget takes ownership of the effect, and it can carry only one: setting another deletes
    // this one.
    widget->setGraphicsEffect(shadow);
}

} // namespace

// ---------------------------------------------------------------- viewport

ReaderViewport::ReaderViewport(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)), errorLayer_(new QLabel(this))
{
    setObjectName(QStringLiteral("reader-viewport"));
    layout_->setContentsMargins(0, 0, 0, 0);
    errorLayer_->setObjectName(QStringLiteral("reader-load-error"));
    errorLayer_->setAlignment(Qt::AlignCenter);
    errorLayer_->setWordWrap(true);
    errorLayer_->setAutoFillBackground(true);
    errorLayer_->setContentsMargins(24, 24, 24, 24);
    errorLayer_->setStyleSheet(QStringLiteral("#reader-load-error { background: %1; }").arg(AppTheme::current().pageBackground().name()));
    // Bound to a key instead of set once, unlike the colour above, which is read a single time
    // when the viewport is built.
    bindText(errorLayer_, QStringLiteral("reader.pdfOpenError"));
    errorLayer_->hide();
}

void ReaderViewport::setViewer(QWidget* viewer)
{
    layout_->addWidget(viewer);
    // A widget newly added to the viewport is stacked above its siblings, so the error layer has
    // to be lifted again or the viewer would hide it.
    errorLayer_->raise();
}

void ReaderViewport::removeViewer(QWidget* viewer)
{
    // This only takes the viewer out of the layout. It stays a child of the viewport, so whoever
    // calls this still has to hide, move or delete it.
    layout_->removeWidget(viewer);
}

void ReaderViewport::setLoadFailed(bool failed)
{
    // The error layer is not in the layout, because it lies over the viewer and not beside it. Its
    // size is therefore set by hand, here and on every resize.
    errorLayer_->setGeometry(rect());
    errorLayer_->setVisible(failed);
    if (failed) {
        errorLayer_->raise();
    }
}

void ReaderViewport::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    errorLayer_->setGeometry(rect());
}

// ---------------------------------------------------------------- working area

ReaderWorkingArea::ReaderWorkingArea(ReaderDocumentPage& page, QWidget* parent)
    : QWidget(parent), page_(page), rail_(new ReaderToolRail(page, this)), viewport_(new ReaderViewport(this))
{
    setObjectName(QStringLiteral("reader-working-area"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(rail_);
    row->addWidget(viewport_, 1);
    // Hidden until relayout knows the real width, so the rail doesn't show for a moment in a
    // window too narrow for it.
    rail_->hide();
}

// Decides by width alone, without touching a widget. An open signature panel takes precedence: if
// the area is narrower than kPanelMinWidth the answer is no column at all, not a rail in the
// panel's place. Each minimum belongs to the wider form, so a width of exactly kFullRailMinWidth
// gets the full rail.
ReaderSideColumn ReaderWorkingArea::sideColumnFor(int width, bool signaturePanelOpen)
{
    if (signaturePanelOpen) {
        return width >= kPanelMinWidth ? ReaderSideColumn::signaturePanel : ReaderSideColumn::none;
    }
    if (width < kRailMinWidth) {
        return ReaderSideColumn::none;
    }
    return width < kFullRailMinWidth ? ReaderSideColumn::compactRail : ReaderSideColumn::rail;
}

// Safe to repeat at any time: it works out the column again from the current width and the page's
// flag. It runs on each resize and on each state update, since either can change the answer.
void ReaderWorkingArea::relayout()
{
    column_ = sideColumnFor(width(), page_.signaturePanelOpen);
    const bool showRail = column_ == ReaderSideColumn::rail || column_ == ReaderSideColumn::compactRail;
    rail_->setCompact(column_ == ReaderSideColumn::compactRail);
    rail_->setVisible(showRail);
    // The panel is built only when it is first needed and there is room for it. The cast holds
    // because the constructor installed a QHBoxLayout, and position 0 puts the panel left of the
    // rail and the viewport.
    if (column_ == ReaderSideColumn::signaturePanel && !panel_) {
        panel_ = page_.buildSignaturePanel(this);
        static_cast<QHBoxLayout*>(layout())->insertWidget(0, panel_);
    }
    if (panel_) {
        // A panel that is open but lacks room is only hidden, so it returns as it was when the
        // window grows again.
        panel_->setVisible(column_ == ReaderSideColumn::signaturePanel);
        if (!page_.signaturePanelOpen) {
            // A closed panel is made afresh the next time, with the drawings of that moment.
            panel_->deleteLater();
            // Deletion waits for the event loop, so the pointer is cleared now; otherwise the next
            // pass could take the outgoing panel for a usable one.
            panel_ = nullptr;
        }
    }
}

void ReaderWorkingArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

// ---------------------------------------------------------------- progress overlay

ReaderProgressOverlay::ReaderProgressOverlay(QWidget* parent)
    : QWidget(parent), card_(new QFrame(this)), spinner_(new CircularSpinner(34, 3, card_)), message_(new QLabel(card_))
{
    setObjectName(QStringLiteral("reader-progress-overlay"));
    // The overlay must be able to hold the keyboard focus, or keys would keep going to the widget
    // below it.
    setFocusPolicy(Qt::StrongFocus);
    card_->setObjectName(QStringLiteral("reader-progress-card"));
    const ColorScheme& colors = AppTheme::current().colors();
    card_->setStyleSheet(QStringLiteral("#reader-progress-card { background: %1; border-radius: %2px; }")
                             .arg(colors.surfaceContainerHigh.name())
                             .arg(radius::medium));
    card_->setMaximumWidth(kCardMaxWidth);
    card_->setAccessibleDescription(QStringLiteral("live"));
    addChromeShadow(card_, 24, 6);
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(20);
    spinner_->setObjectName(QStringLiteral("reader-progress-spinner"));
    spinner_->setColor(colors.primary);
    column->addWidget(spinner_, 0, Qt::AlignHCenter);
    message_->setObjectName(QStringLiteral("reader-progress-message"));
    message_->setFont(AppTheme::font(TextRole::titleMedium));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    column->addWidget(message_);
    auto* centre = new QVBoxLayout(this);
    centre->addStretch(1);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    // With stretches of 1, 10 and 1 the card takes about ten twelfths of the width, until
    // kCardMaxWidth stops it and the sides share what remains.
    row->addWidget(card_, 10);
    row->addStretch(1);
    centre->addLayout(row);
    centre->addStretch(1);
    hide();
}

void ReaderProgressOverlay::setMessage(const QString& message)
{
    // updateState passes the message each time it runs. Without this return an unchanged text
    // would be announced again on every update.
    if (message_->text() == message) {
        return;
    }
    message_->setText(message);
    card_->setAccessibleName(message);
    // A live region: the new message is read out without moving the user's focus.
    QAccessibleEvent event(card_, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void ReaderProgressOverlay::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    QColor scrim = AppTheme::current().colors().scrim;
    // A theme colour that was never set is invalid, and black takes its place so that the tab is
    // still dimmed.
    if (!scrim.isValid()) {
        scrim = Qt::black;
    }
    scrim.setAlphaF(kScrimOpacity);
    painter.fillRect(rect(), scrim);
}

// The barrier swallows every input; nothing of the tab underneath reacts, and it cannot be dismissed.
void ReaderProgressOverlay::mousePressEvent(QMouseEvent* event) { event->accept(); }
// An input event that is not accepted travels on to the parent widget, here the page, so each
// handler accepts its event and does nothing else.
void ReaderProgressOverlay::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void ReaderProgressOverlay::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void ReaderProgressOverlay::wheelEvent(QWheelEvent* event) { event->accept(); }
void ReaderProgressOverlay::keyPressEvent(QKeyEvent* event) { event->accept(); }
// Returning true tells Qt that the focus change has been dealt with, so Tab and Shift+Tab leave
// the focus on the overlay.
bool ReaderProgressOverlay::focusNextPrevChild(bool /*next*/) { return true; }

// ---------------------------------------------------------------- chrome

ReaderDocumentChrome::ReaderDocumentChrome(ReaderDocumentPage& page, QVBoxLayout& layout)
    : QObject(&page), page_(page), toolbar_(new ReaderToolbar(page, &page))
{
    // The order of the calls from here on is the order of the rows from top to bottom. The chrome
    // is a child of the page and is destroyed with it.
    layout.setSpacing(0);
    layout.addWidget(toolbar_);
    buildBars(layout);
    workingArea_ = new ReaderWorkingArea(page_, &page_);
    layout.addWidget(workingArea_, 1);
    buildPageBar(layout);
    // Not added to the layout: it covers the whole page, and fitOverlay gives it its size.
    overlay_ = new ReaderProgressOverlay(&page_);
    // Texts that follow the tab's state are set again when the language changes.
    TextBinding::bind(toolbar_, [this] { updateState(); });
}

ReaderViewport* ReaderDocumentChrome::viewport() const { return workingArea_->viewport(); }

QFrame* ReaderDocumentChrome::makeBar(const QString& name, const QString& icon)
{
    auto* bar = new QFrame(&page_);
    bar->setObjectName(name);
    const ColorScheme& colors = AppTheme::current().colors();
    // The style is tied to the bar's object name, so the background and border don't spread to the
    // labels and buttons inside. The name must therefore be unique and match the one set above.
    bar->setStyleSheet(QStringLiteral("#%1 { background: %2; border-bottom: 1px solid %3; }")
                           .arg(name, colors.surfaceContainer.name(), colors.outlineVariant.name()));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 6, 12, 6);
    row->setSpacing(10);
    if (!icon.isEmpty()) {
        row->addWidget(chromeIconLabel(icon, bar, colors.onSurfaceVariant));
    }
    // Every bar starts hidden; the update methods show it when the tab's state calls for it.
    bar->hide();
    return bar;
}

// Adds to whatever layout the bar has, so it serves both the plain rows and the wrapping text bar.
// Buttons appear in the order of the calls, which makes that order part of the design.
QAbstractButton* ReaderDocumentChrome::addBarButton(QFrame* bar, const QString& name, const QString& textKey, bool emphasised,
                                                    const QString& icon)
{
    auto* button = new AppButton(emphasised ? AppButton::Variant::filled : AppButton::Variant::text, QString(), bar);
    button->setObjectName(name);
    bindText(button, textKey);
    if (!icon.isEmpty()) {
        // A filled button has the primary colour behind its icon and needs the contrasting one; a
        // text button's icon takes the primary colour itself.
        button->setIcon(AppIcons::icon(icon, emphasised ? AppTheme::current().colors().onPrimary : AppTheme::current().colors().primary));
    }
    bar->layout()->addWidget(button);
    return button;
}

void ReaderDocumentChrome::buildBars(QVBoxLayout& layout)
{
    // Wraps a command on the page into a click handler, so the buttons below only name what they
    // do and share one way of reaching the page.
    const auto run = [this](std::function<void(ReaderDocumentPage&)> command) { return readerCommand(page_, std::move(command)); };

    previewBar_ = makeBar(QStringLiteral("reader-preview-bar"), QStringLiteral("visibility"));
    previewText_ = new QLabel(previewBar_);
    previewText_->setObjectName(QStringLiteral("reader-preview-text"));
    previewText_->setWordWrap(true);
    // The stretch gives the text all the spare width and keeps the button at the right edge. The
    // cast relies on makeBar having installed a QHBoxLayout.
    static_cast<QHBoxLayout*>(previewBar_->layout())->addWidget(previewText_, 1);
    previewToLibrary_ = addBarButton(previewBar_, QStringLiteral("reader-preview-to-library"), QStringLiteral("reader.toLibrary"), false,
                                     QStringLiteral("local_library"));
    connect(previewToLibrary_, &QAbstractButton::clicked, this, run([](ReaderDocumentPage& p) { p.savePreviewToLibrary(true); }));
    layout.addWidget(previewBar_);

    buildSearchBar(layout);

    unsavedBar_ = makeBar(QStringLiteral("reader-unsaved-bar"), QStringLiteral("edit"));
    auto* unsavedText = new QLabel(unsavedBar_);
    unsavedText->setObjectName(QStringLiteral("reader-unsaved-text"));
    bindText(unsavedText, QStringLiteral("reader.unsavedEdits"));
    static_cast<QHBoxLayout*>(unsavedBar_->layout())->addWidget(unsavedText, 1);
    // A braced list is evaluated from left to right, so the buttons enter the bar in this order
    // and the indexes used below match: 0 saves, 1 discards.
    unsavedButtons_ = {
        addBarButton(unsavedBar_, QStringLiteral("reader-unsaved-save"), QStringLiteral("reader.save"), true, QStringLiteral("save")),
        addBarButton(unsavedBar_, QStringLiteral("reader-unsaved-discard"), QStringLiteral("reader.discardChanges"), false)};
    connect(unsavedButtons_[0], &QAbstractButton::clicked, this, run([](ReaderDocumentPage& p) { p.saveCurrentPdf(); }));
    connect(unsavedButtons_[1], &QAbstractButton::clicked, this, run([](ReaderDocumentPage& p) { p.discardPendingEdits(); }));
    layout.addWidget(unsavedBar_);

    // The text tool's bar wraps its items onto more lines when the width is short.
    textBar_ = new QFrame(&page_);
    textBar_->setObjectName(QStringLiteral("reader-inline-text-session-bar"));
    textBar_->setStyleSheet(QStringLiteral("#reader-inline-text-session-bar { background: %1; border-bottom: 1px solid %2; }")
                                .arg(AppTheme::current().colors().surfaceContainer.name(),
                                     AppTheme::current().colors().outlineVariant.name()));
    // Built by hand and not with makeBar, which would install a plain row, and a widget can't be
    // given a second layout while it has one.
    auto* flow = new FlowLayout(textBar_, 8, 8);
    flow->setContentsMargins(16, 6, 12, 6);
    textHint_ = new QLabel(textBar_);
    textHint_->setObjectName(QStringLiteral("reader-inline-text-session-hint"));
    flow->addWidget(textHint_);
    // The indexes below rely on this order: 0 saves as a new file, 1 saves, 2 discards the
    // session.
    textButtons_ = {
        addBarButton(textBar_, QStringLiteral("reader-text-save-as"), QStringLiteral("reader.saveAs"), false),
        addBarButton(textBar_, QStringLiteral("reader-text-save"), QStringLiteral("reader.save"), true),
        addBarButton(textBar_, QStringLiteral("reader-text-discard"), QStringLiteral("reader.discardChanges"), false)};
    // The hint stands as high as the buttons, so a row's items share one centre line.
    textHint_->setMinimumHeight(textButtons_.front()->sizeHint().height());
    textHint_->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    connect(textButtons_[0], &QAbstractButton::clicked, this, run([](ReaderDocumentPage& p) { p.exportPdf(); }));
    connect(textButtons_[1], &QAbstractButton::clicked, this, run([](ReaderDocumentPage& p) { p.saveCurrentPdf(); }));
    connect(textButtons_[2], &QAbstractButton::clicked, this, run([](ReaderDocumentPage& p) { p.discardTextSession(); }));
    textBar_->hide();
    layout.addWidget(textBar_);

    placementBar_ = makeBar(QStringLiteral("reader-placement-banner"), QStringLiteral("place"));
    placementText_ = new QLabel(placementBar_);
    placementText_->setObjectName(QStringLiteral("reader-placement-text"));
    placementText_->setWordWrap(true);
    static_cast<QHBoxLayout*>(placementBar_->layout())->addWidget(placementText_, 1);
    auto* cancelPlacement = addBarButton(placementBar_, QStringLiteral("reader-placement-cancel"), QStringLiteral("reader.cancel"), false);
    connect(cancelPlacement, &QAbstractButton::clicked, this, run([](ReaderDocumentPage& p) {
                // Forgetting the mark is all that cancelling takes; the rebuild then hides this
                // bar, which shows only while a mark is set.
                p.markToMove.reset();
                p.rebuild();
            }));
    layout.addWidget(placementBar_);

    wordReviewBar_ = makeBar(QStringLiteral("reader-word-review-bar"), QStringLiteral("info"));
    auto* review = new QLabel(wordReviewBar_);
    review->setObjectName(QStringLiteral("reader-word-review-text"));
    review->setWordWrap(true);
    bindText(review, QStringLiteral("reader.wordReviewWarning"));
    static_cast<QHBoxLayout*>(wordReviewBar_->layout())->addWidget(review, 1);
    auto* dismiss = new IconButton(QStringLiteral("close"), wordReviewBar_);
    dismiss->setObjectName(QStringLiteral("reader-word-review-dismiss"));
    bindToolTip(dismiss, QStringLiteral("reader.dismissNotice"));
    connect(dismiss, &QAbstractButton::clicked, this, run([](ReaderDocumentPage& p) {
                // The warning has no timer. It stays until it is dismissed here or the page clears
                // it, as it does when a new Word conversion starts.
                p.showWordReviewWarning = false;
                p.rebuild();
            }));
    wordReviewBar_->layout()->addWidget(dismiss);
    layout.addWidget(wordReviewBar_);

    // This bar has no button of its own: the page sets the status and takes it away again, after a
    // hand-off by means of a timer.
    wordStatusBar_ = makeBar(QStringLiteral("reader-word-status-bar"), QStringLiteral("check"));
    wordStatusText_ = new QLabel(wordStatusBar_);
    wordStatusText_->setObjectName(QStringLiteral("reader-word-status-text"));
    wordStatusText_->setWordWrap(true);
    static_cast<QHBoxLayout*>(wordStatusBar_->layout())->addWidget(wordStatusText_, 1);
    layout.addWidget(wordStatusBar_);

    progressLine_ = new LinearProgressLine(&page_);
    progressLine_->setObjectName(QStringLiteral("reader-progress-line"));
    progressLine_->setFixedHeight(4);
    progressLine_->hide();
    layout.addWidget(progressLine_);
}

void ReaderDocumentChrome::buildSearchBar(QVBoxLayout& layout)
{
    searchBar_ = makeBar(QStringLiteral("reader-search-bar"), QString());
    addChromeShadow(searchBar_, 6, 1);
    auto* row = static_cast<QHBoxLayout*>(searchBar_->layout());
    auto* title = new QLabel(searchBar_);
    title->setObjectName(QStringLiteral("reader-search-title"));
    bindText(title, QStringLiteral("reader.search"));
    row->addWidget(title);
    searchCounter_ = new QLabel(searchBar_);
    searchCounter_->setObjectName(QStringLiteral("reader-search-counter"));
    // font() returns a constant reference, so a copy is made bold and set back.
    QFont bold = searchCounter_->font();
    bold.setBold(true);
    searchCounter_->setFont(bold);
    row->addWidget(searchCounter_);
    row->addStretch(1);
    // The search buttons don't go through readerCommand. They check by themselves that the page
    // still exists and that it has an adapter.
    const QPointer<ReaderDocumentPage> handle(&page_);
    // Captures the local row by reference, which is fine because it is only called within this
    // method and never stored.
    const auto addButton = [&](const QString& name, const QString& icon, const QString& tooltipKey) {
        auto* button = new IconButton(icon, searchBar_);
        button->setObjectName(name);
        bindToolTip(button, tooltipKey);
        row->addWidget(button);
        return button;
    };
    searchHighlight_ = addButton(QStringLiteral("reader-search-highlight"), QStringLiteral("highlight"), QStringLiteral("reader.highlightResult"));
    searchPrevious_ = addButton(QStringLiteral("reader-search-previous"), QStringLiteral("arrow_upward"), QStringLiteral("reader.previousResult"));
    searchNext_ = addButton(QStringLiteral("reader-search-next"), QStringLiteral("arrow_downward"), QStringLiteral("reader.nextResult"));
    connect(searchHighlight_, &QAbstractButton::clicked, this, [handle] {
        if (handle) {
            handle->highlightCurrentMatch();
        }
    });
    connect(searchPrevious_, &QAbstractButton::clicked, this, [handle] {
        if (handle && handle->adapter() != nullptr) {
            handle->adapter()->previousMatch();
        }
    });
    connect(searchNext_, &QAbstractButton::clicked, this, [handle] {
        if (handle && handle->adapter() != nullptr) {
            handle->adapter()->nextMatch();
        }
    });
    layout.addWidget(searchBar_);
}

void ReaderDocumentChrome::buildPageBar(QVBoxLayout& layout)
{
    pageBarRow_ = new QWidget(&page_);
    pageBarRow_->setObjectName(QStringLiteral("reader-page-bar-row"));
    auto* row = new QHBoxLayout(pageBarRow_);
    row->setContentsMargins(0, 6, 0, 8);
    auto* bar = new QFrame(pageBarRow_);
    bar->setObjectName(QStringLiteral("reader-page-bar"));
    bar->setStyleSheet(QStringLiteral("#reader-page-bar { background: %1; border-radius: %2px; }")
                           .arg(AppTheme::current().colors().surfaceContainerHigh.name())
                           .arg(radius::large));
    addChromeShadow(bar, 8, 2);
    auto* inner = new QHBoxLayout(bar);
    inner->setContentsMargins(6, 2, 6, 2);
    inner->setSpacing(6);
    auto* previous = new IconButton(QStringLiteral("chevron_left"), bar);
    previous->setObjectName(QStringLiteral("reader-page-previous"));
    bindToolTip(previous, QStringLiteral("reader.previousPage"));
    pageLabel_ = new QLabel(bar);
    pageLabel_->setObjectName(QStringLiteral("reader-page-label"));
    pageLabel_->setAlignment(Qt::AlignCenter);
    pageLabel_->setMinimumWidth(64);
    auto* next = new IconButton(QStringLiteral("chevron_right"), bar);
    next->setObjectName(QStringLiteral("reader-page-next"));
    bindToolTip(next, QStringLiteral("reader.nextPage"));
    inner->addWidget(previous);
    inner->addWidget(pageLabel_);
    inner->addWidget(next);
    row->addStretch(1);
    row->addWidget(bar);
    row->addStretch(1);
    pagePrevious_ = previous;
    pageNext_ = next;
    const QPointer<ReaderDocumentPage> handle(&page_);
    // From page 5, a delta of -1 asks for page 4. An unknown page number counts as 1. The target's
    // range isn't checked here; updatePageBar keeps the steps in range by disabling a button at
    // either end.
    const auto step = [handle](int delta) {
        if (!handle || handle->adapter() == nullptr) {
            return;
        }
        PdfReaderAdapter& adapter = *handle->adapter();
        adapter.goToPage(adapter.pageNumber().value_or(1) + delta);
    };
    connect(previous, &QAbstractButton::clicked, this, [step] { step(-1); });
    connect(next, &QAbstractButton::clicked, this, [step] { step(1); });
    pageBarRow_->hide();
    layout.addWidget(pageBarRow_);
}

// Brings every part in line with the page and can be called as often as needed. Each part is set
// from the current state and not from what changed, so a skipped or doubled call does no lasting
// harm.
void ReaderDocumentChrome::updateState()
{
    toolbar_->updateState();
    updateBars();
    updateSearchBar();
    // The signature panel can open or close without a resize, so the column is chosen again here,
    // before the rail updates its own buttons.
    workingArea_->relayout();
    workingArea_->rail()->updateState();
    // A tab without an adapter has not failed to load, so the error layer stays hidden for it.
    viewport()->setLoadFailed(page_.adapter() != nullptr && page_.adapter()->loadFailed());
    updatePageBar();

    const std::optional<QString> progress = page_.activeProgressMessage();
    if (progress) {
        // The text and the size are set before the overlay is shown, so it never appears with the
        // previous message or an outdated size.
        overlay_->setMessage(*progress);
        fitOverlay();
        // Raising and focusing happen only when the overlay was not visible yet, so later message
        // changes leave the focus alone.
        if (!overlay_->isVisible()) {
            overlay_->show();
            overlay_->raise();
            // In a tab that is in the background the overlay is prepared without taking the focus
            // from the tab in use.
            if (page_.isVisible()) {
                overlay_->setFocus(Qt::OtherFocusReason);
            }
        }
    } else {
        overlay_->hide();
    }
}

void ReaderDocumentChrome::fitOverlay()
{
    // Has to be repeated whenever the page changes size, as no layout does it for the overlay.
    overlay_->setGeometry(page_.rect());
}

void ReaderDocumentChrome::updateBars()
{
    const ReaderOperationFlags& flags = page_.flags();
    const bool preview = page_.params().preview.has_value();
    previewBar_->setVisible(preview);
    if (preview) {
        // A preview with a staged file has been edited and is described as a draft; without one it
        // is described as view only.
        previewText_->setText(app::tr(&page_, page_.stagedFile() ? QStringLiteral("reader.previewDraft") : QStringLiteral("reader.viewOnly")));
        previewToLibrary_->setEnabled(!page_.fileBusy());
    }
    searchBar_->setVisible(page_.searchVisible());

    // During a text session this bar gives way to the text bar, which has save and discard buttons
    // of its own, so the two are not shown together.
    unsavedBar_->setVisible(page_.stagedFile().has_value() && !flags.textSessionActive);
    for (QAbstractButton* button : unsavedButtons_) {
        button->setEnabled(!page_.fileBusy());
    }
    textBar_->setVisible(flags.textSessionActive);
    textHint_->setText(app::tr(&page_, flags.addingText ? QStringLiteral("reader.inlineAddTextHint") : QStringLiteral("reader.inlineTextHint")));
    for (QAbstractButton* button : textButtons_) {
        button->setEnabled(!page_.saveBlocked());
    }

    placementBar_->setVisible(page_.markToMove.has_value());
    if (page_.markToMove) {
        // The page index counts from 0 and readers count from 1, so index 0 is shown as page 1.
        placementText_->setText(app::trArgs(&page_, QStringLiteral("reader.clickToMoveMark"),
                                            {{QStringLiteral("page"), QString::number(page_.markToMovePageIndex() + 1)}}));
    }
    wordReviewBar_->setVisible(page_.showWordReviewWarning);
    // A status set while a conversion still runs is held back, and the progress line shows
    // instead. The bar appears once the exporting flag is released.
    const bool wordStatus = page_.wordStatus.has_value() && !flags.exporting;
    wordStatusBar_->setVisible(wordStatus);
    if (wordStatus) {
        wordStatusText_->setText(*page_.wordStatus);
    }
    // Printing shows neither: its overlay says it all.
    progressLine_->setVisible(!wordStatus && (flags.editing || flags.fileOperationRunning || flags.exporting));
}

void ReaderDocumentChrome::updateSearchBar()
{
    const PdfReaderAdapter* adapter = page_.adapter();
    // With the bar hidden or no adapter there is nothing to count, so the old texts are left alone
    // until a search is shown again.
    if (!page_.searchVisible() || adapter == nullptr) {
        return;
    }
    const int count = adapter->matchCount();
    // A search waiting out its start delay is already under way for the reader: no "0/0" yet.
    const bool searching = adapter->isSearching() || adapter->isSearchStarting();
    // Reads "3/12" on the third of twelve matches. When no match is current the first number is 0,
    // so a finished search without results shows "0/0".
    searchCounter_->setText(searching ? QStringLiteral("…")
                                                   : QString::number(adapter->currentMatchNumber().value_or(0)) + QLatin1Char('/') +
                                                         QString::number(count));
    // Needs a current match that can be highlighted and no edit under way, because highlighting is
    // itself a change to the document.
    searchHighlight_->setEnabled(adapter->currentHighlightTarget().has_value() && !page_.flags().editing);
    searchPrevious_->setEnabled(count > 0);
    searchNext_->setEnabled(count > 0);
}

void ReaderDocumentChrome::updatePageBar()
{
    const PdfReaderAdapter* adapter = page_.adapter();
    // The adapter is used below without a check of its own, so a ready document has to imply that
    // there is an adapter.
    const bool ready = page_.isDocumentReady();
    pageBarRow_->setVisible(ready);
    if (!ready) {
        return;
    }
    // The fallbacks disable both buttons when neither value is known: page 1 is not above 1, nor
    // below a count of 0. A document of one page gives the same result.
    const int count = adapter->pageCount().value_or(0);
    const int current = adapter->pageNumber().value_or(1);
    pageLabel_->setText(QString::number(current) + QStringLiteral(" / ") + QString::number(count));
    pagePrevious_->setEnabled(current > 1);
    pageNext_->setEnabled(current < count);
}

} // namespace app
