#pragma once

#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/pdf/pdf_page_layout.h"
#include "palvex_pdf/pdf/pdf_page_render_cache.h"
#include "palvex_pdf/pdf/pdf_reader_records.h"
#include "palvex_pdf/pdf/pdf_text_selection.h"
#include "palvex_pdf/pdf/pdf_viewer_page.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QCoroTask>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QVariantAnimation;

namespace app {

class PdfViewSource;

// Where a page lands when the view goes to it.
enum class PdfPageAnchor {
    // The page's top-left corner (with the margin above it) at the view's top-left corner.
    topLeft,
    // The page's centre at the view's centre: the whole page when it fits.
    all,
};

// A tap on a page; true when the tap was consumed.
using PdfPageTapHandler = std::function<bool(const PdfPageTap&)>;
// The widgets laid over one page, made children of `parent`. The view keeps each one on the
// page's rectangle as the view scrolls and zooms, shows them unless the builder hid them, and
// deletes them when the page leaves the view. A widget that is to let taps and selection reach
// the page hides itself while it is empty.
using PdfPageOverlayBuilder = std::function<std::vector<QWidget*>(QWidget* parent, const QRectF& pageRect, const PdfViewerPage& page)>;
// Paints over a page after its image; `pageRect` is the page on screen.
using PdfPagePainter = std::function<void(QPainter& painter, const PdfViewerPage& page, const QRectF& pageRect)>;

// The page viewer: a scroll area over a QtPdf document that shows the pages in one vertical
// column, renders them in the background onto white into a bounded cache, and takes page
// geometry, rotation, crop boxes, permissions and text boxes from our own engine. It selects
// text by dragging from a word, pans by dragging elsewhere (or with the middle button), zooms
// with Ctrl and the wheel, and reports taps in PDF points.
//
// Nothing here calls QtPdf on the UI thread once the document is open: QtPdf's one global lock
// would make the UI wait on every other QtPdf user.
class PdfPageView : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr double kMaximumZoom = 8.0;
    // Pages bigger than this are drawn in tiles, and only the tiles on screen.
    static constexpr qint64 kMaxWholePagePixels = 8'500'000;
    static constexpr int kTileSize = 1024;

    explicit PdfPageView(QWidget* parent = nullptr);
    ~PdfPageView() override;

    // Opens the file or the bytes in the background; `documentLoadFinished` and, on success,
    // `ready` follow. The bytes are kept (and wiped when the document closes).
    void openFile(const QString& path);
    void openBytes(SecureBytes bytes, const QString& sourceName);
    [[nodiscard]] const QString& sourceName() const { return sourceName_; }

    [[nodiscard]] bool isReady() const { return source_ != nullptr; }
    [[nodiscard]] bool loadFailed() const { return loadFailed_; }
    // 0 until ready.
    [[nodiscard]] int pageCount() const;
    // 1-based; none out of range or before ready.
    [[nodiscard]] std::optional<PdfViewerPage> page(int pageNumber) const;
    [[nodiscard]] bool allowsCopying() const;
    [[nodiscard]] const std::shared_ptr<PdfViewSource>& source() const { return source_; }

    void setTextSelectionEnabled(bool enabled);
    [[nodiscard]] bool textSelectionEnabled() const { return selectionEnabled_; }
    void setBackgroundColor(const QColor& color);
    // The zoom the document opens at; without one, the column's width fits the view.
    void setInitialZoom(std::optional<double> zoom) { initialZoom_ = zoom; }
    void setPageTapHandler(PdfPageTapHandler handler) { tapHandler_ = std::move(handler); }
    void setPageOverlayBuilder(PdfPageOverlayBuilder builder);
    // While it returns true the view leaves every key alone.
    void setKeySuspension(std::function<bool()> suspended) { keysSuspended_ = std::move(suspended); }
    void setPagePainter(PdfPagePainter painter);
    void setAnimationsEnabled(bool enabled) { animationsEnabled_ = enabled; }

    [[nodiscard]] double zoom() const { return zoom_; }
    [[nodiscard]] double minimumZoom() const;
    // About the view's centre, clamped to the zoom limits, without animation.
    void setZoom(double zoom);
    void setZoomAbout(double zoom, QPointF viewportPoint);
    // The page showing most of its area; none before ready.
    [[nodiscard]] std::optional<int> currentPageNumber() const { return currentPage_; }
    // Does nothing for a page out of range.
    QCoro::Task<> goToPage(int pageNumber, PdfPageAnchor anchor = PdfPageAnchor::topLeft,
                           std::chrono::milliseconds duration = std::chrono::milliseconds(0));
    // Scrolls the rectangle (PDF points of the page) to the view's centre unless it is shown whole.
    QCoro::Task<> ensureVisible(int pageIndex, const PdfMarkRect& rect, std::chrono::milliseconds duration);
    // The page's rectangle in viewport coordinates.
    [[nodiscard]] QRectF pageRectInView(int pageIndex) const;
    // Scrolls the least that shows the rectangle (viewport coordinates) whole, `margin` pixels in
    // from the view's edges; one larger than the view shows its top and left edges. No animation.
    void reveal(const QRectF& viewportRect, double margin);
    // What a tap at the viewport position reports; none off the pages.
    [[nodiscard]] std::optional<PdfPageTap> tapAt(QPointF viewportPoint) const;

    // Both ends of a text selection are set.
    [[nodiscard]] bool hasTextSelection() const { return selectionAnchor_.has_value() && selectionFocus_.has_value(); }
    // The selection as last shown.
    [[nodiscard]] const std::vector<PdfSelectedText>& shownSelection() const { return shownSelection_; }
    // The selection worked out afresh; empty without one.
    [[nodiscard]] QCoro::Task<std::vector<PdfSelectedText>> selection() const;
    // Selects programmatically, as a drag between the points would.
    void selectText(PdfTextPoint from, PdfTextPoint to);
    void clearSelection();

    // Work in flight: renders of the pages on screen and the selection.
    [[nodiscard]] bool isBusy() const { return onScreenRendersPending() || selectionRunning_; }
    [[nodiscard]] PdfPageRenderCache& renderCache() const { return *cache_; }
    void setRenderCache(PdfPageRenderCache& cache) { cache_ = &cache; }

signals:
    void documentLoadFinished(bool succeeded);
    void ready();
    // 0 when there is none.
    void currentPageChanged(int pageNumber);
    // The zoom or the scroll position changed.
    void transformChanged();
    void selectionChanged();
    // No render of a page on screen is pending any more.
    void rendersSettled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // How far one wheel step scrolls, and a scroll bar's single step.
    static constexpr double kWheelStep = 20.0;

    enum class Drag { none, pending, selecting, panning };
    struct PendingRender {
        std::shared_ptr<std::atomic_bool> cancelled;
        // A neighbour of the pages on screen, rendered for scrolling.
        bool ahead = false;
    };

    void open(std::function<std::shared_ptr<PdfViewSource>()> opener, QString sourceName);
    QCoro::Task<> load(std::function<std::shared_ptr<PdfViewSource>()> opener, int generation);
    void closeDocument();
    void becomeReady(std::shared_ptr<PdfViewSource> source);

    // Document units <-> viewport positions.
    [[nodiscard]] QPointF toDocument(QPointF viewportPoint) const;
    [[nodiscard]] QPointF toViewport(QPointF documentPoint) const;
    [[nodiscard]] QSizeF viewSize() const;
    [[nodiscard]] QPointF clampScroll(QPointF scroll) const;
    void setScroll(QPointF scroll);
    void applyZoom(double zoom, QPointF viewportAnchor);
    void transformUpdated();
    void syncScrollBars();
    void updateCurrentPage();
    QCoro::Task<> animateScrollTo(QPointF target, std::chrono::milliseconds duration);
    [[nodiscard]] QPointF scrollForAnchor(int pageIndex, PdfPageAnchor anchor) const;

    [[nodiscard]] std::optional<PdfTextPoint> textPointAt(QPointF viewportPoint, bool nearest) const;
    // Reading a page's text boxes runs our engine on the UI thread; hovering only uses boxes
    // already read in the background.
    [[nodiscard]] bool isOnText(const PdfTextPoint& point, double tolerance, bool readIfUnknown) const;
    void refreshSelection();
    void copySelection();

    void paintPage(QPainter& painter, int pageIndex, const QRectF& pageRect, std::vector<PdfRenderKey>& wanted);
    void scheduleRenders(const std::vector<PdfRenderKey>& wanted, const std::vector<PdfRenderKey>& ahead);
    void startRender(const PdfRenderKey& key, bool ahead);
    [[nodiscard]] bool onScreenRendersPending() const;
    void renderFinished(const PdfRenderKey& key, QImage image);
    void prefetchTextBoxes(int first, int last);
    void updateOverlays();
    void dropOverlays();

    std::shared_ptr<PdfViewSource> source_;
    QString sourceName_;
    int openGeneration_ = 0;
    bool loadFailed_ = false;
    PdfPageLayout layout_;
    PdfPageRenderCache* cache_;

    double zoom_ = 1.0;
    QPointF scroll_;
    std::optional<int> currentPage_;
    std::optional<double> initialZoom_;
    bool syncingScrollBars_ = false;
    bool animationsEnabled_ = true;
    QPointer<QVariantAnimation> scrollAnimation_;

    QColor background_;
    bool selectionEnabled_ = true;
    PdfPageTapHandler tapHandler_;
    PdfPageOverlayBuilder overlayBuilder_;
    PdfPagePainter pagePainter_;
    std::function<bool()> keysSuspended_;

    Drag drag_ = Drag::none;
    QPointF pressPosition_;
    QPointF lastDragPosition_;
    qint64 pressTime_ = 0;
    bool pressWasDoubleClick_ = false;
    bool pressOnText_ = false;

    std::optional<PdfTextPoint> selectionAnchor_;
    std::optional<PdfTextPoint> selectionFocus_;
    std::vector<PdfSelectedText> shownSelection_;
    // Counts selections begun and cleared; a result of an older one is not shown.
    int selectionGeneration_ = 0;
    bool selectionRunning_ = false;
    bool selectionStale_ = false;

    std::unordered_map<PdfRenderKey, PendingRender, PdfRenderKeyHash> pendingRenders_;
    std::vector<bool> textBoxesRequested_;
    std::unordered_map<int, std::vector<QPointer<QWidget>>> overlays_;
};

} // namespace app
