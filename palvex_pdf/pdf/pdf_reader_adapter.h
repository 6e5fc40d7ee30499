#pragma once

#include "palvex_pdf/core/timer_source.h"
#include "palvex_pdf/pdf/pdf_page_view.h"
#include "palvex_pdf/pdf/pdf_reader_records.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app {

class PdfTextSearcher;

struct PdfReaderAdapterOptions {
    // The view to restore when the viewer becomes ready.
    std::optional<PdfReaderViewState> restoreView;
    // The restored page is shown whole instead of anchored at its top-left corner.
    bool fitPageOnRestore = false;
    // Where the search's start delay comes from; the process's timers when null.
    TimerSource* timers = nullptr;
};

// The one object through which a reader tab drives its page viewer: it builds the viewer for a
// file, keeps the state the reader shows (page number and count, whole zoom percent, search,
// selection), turns taps into PdfPageTap records and matches and selections into highlight
// targets, and restores page and zoom when the reader reloads a changed document.
//
// Listeners connect to `changed`. Every notification is queued to run once the current work is
// done, so no listener runs inside a viewer callback, and none runs after `dispose`.
class PdfReaderAdapter : public QObject {
    Q_OBJECT

public:
    static constexpr double kDesktopInitialZoom = 2.0;
    static constexpr std::chrono::milliseconds kGoToPageDuration{200};

    using Options = PdfReaderAdapterOptions;

    explicit PdfReaderAdapter(Options options = {}, QObject* parent = nullptr);
    ~PdfReaderAdapter() override;

    // The viewer for the PDF file at `path`, a new one on every call; the caller owns it (and
    // parents it). A plain tap on a page calls `onPageTap`, whose result says whether the tap was
    // consumed; `pageOverlays` builds the widgets laid over each page; while `suspendKeys`
    // returns true the viewer leaves keys alone.
    PdfPageView* viewer(const QString& path, PdfPageTapHandler onPageTap, PdfPageOverlayBuilder pageOverlays,
                        std::function<bool()> suspendKeys, QWidget* parent = nullptr);
    [[nodiscard]] PdfPageView* view() const { return view_; }

    [[nodiscard]] bool loadFailed() const { return loadFailed_; }
    // None until the viewer is ready.
    [[nodiscard]] std::optional<int> pageCount() const { return pageCount_; }
    // 1-based; none until the viewer reports one.
    [[nodiscard]] std::optional<int> pageNumber() const { return pageNumber_; }
    // The document is loaded and did not fail.
    [[nodiscard]] bool isReady() const { return pageCount_.has_value() && !loadFailed_; }

    // 1-based; nothing unless loaded and within 1 .. page count.
    QCoro::Task<> goToPage(int pageNumber);
    // ±10 percentage points from the whole current percent, within [minimum zoom, 800 %], about
    // the view's centre.
    QCoro::Task<> zoomIn();
    QCoro::Task<> zoomOut();
    // The viewer's scale × 100, not made whole; none while unknown.
    [[nodiscard]] std::optional<double> zoomPercent() const;
    [[nodiscard]] std::optional<PdfReaderViewState> viewState() const;
    // The current page's size in points as displayed (after its rotation).
    [[nodiscard]] std::optional<QSizeF> currentPageSize() const;

    // Trims the text; an empty one clears the search.
    void search(const QString& text);
    [[nodiscard]] const QString& query() const { return query_; }
    [[nodiscard]] bool isSearching() const;
    // A search was asked for and waits out the searcher's start delay.
    [[nodiscard]] bool isSearchStarting() const;
    [[nodiscard]] int matchCount() const;
    // 1-based.
    [[nodiscard]] std::optional<int> currentMatchNumber() const;
    // No wrap-around at either end.
    QCoro::Task<> nextMatch();
    QCoro::Task<> previousMatch();
    [[nodiscard]] std::optional<PdfHighlightTarget> currentHighlightTarget() const;

    // Loaded, the document allows copying, and a selection with both ends exists.
    [[nodiscard]] bool hasSelectedText() const;
    // Empty unless hasSelectedText.
    QCoro::Task<QString> selectedText();
    // One target per page of the selection, in page order; targets without rectangles dropped.
    QCoro::Task<std::vector<PdfHighlightTarget>> selectedHighlightTargets();

    // Detaches from the viewer and the search; no notification follows. The viewer itself
    // belongs to whoever holds it.
    void dispose();
    [[nodiscard]] bool isDisposed() const { return disposed_; }

signals:
    void changed();

private:
    void notifyLater();
    void onViewerTransformChanged();
    void onViewerReady();
    [[nodiscard]] std::optional<int> wholePercent() const;
    [[nodiscard]] bool controllerReady() const;
    QCoro::Task<> zoomByPercentagePoints(int delta);
    QCoro::Task<> ensureDesktopInitialZoom();
    QCoro::Task<> restorePreviousView(PdfReaderViewState state);
    void attach(PdfPageView* view);
    void detach();

    Options options_;
    QPointer<PdfPageView> view_;
    std::unique_ptr<PdfTextSearcher> searcher_;
    std::vector<QMetaObject::Connection> connections_;
    bool disposed_ = false;
    bool loadFailed_ = false;
    std::optional<int> pageNumber_;
    std::optional<int> pageCount_;
    std::optional<int> lastZoomPercent_;
    QString query_;
};

} // namespace app
