#pragma once

#include "palvex_pdf/core/timer_source.h"
#include "palvex_pdf/pdf/pdf_reader_records.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class QPainter;
class QRectF;

namespace app {

class PdfPageView;
class PdfViewerPage;

// One occurrence of the searched text: QtPdf's character range on a page.
struct PdfTextMatch {
    // Zero-based.
    int pageIndex = 0;
    int firstCharacter = 0;
    int characterCount = 0;

    friend bool operator==(const PdfTextMatch&, const PdfTextMatch&) = default;
};

// Text search over the document of one page view. A search starts 500 ms after the last call to
// `startTextSearch`, matches case-insensitively (each character lower-cased on both sides) as
// non-overlapping substrings page by page in page order, in the background, and notifies
// `changed` as matches arrive. The boxes of the matches are read only for pages on screen and for
// the match gone to; the view paints them through `paintPage`.
class PdfTextSearcher : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kStartDelay{500};

    explicit PdfTextSearcher(PdfPageView* view, TimerSource& timers = TimerSource::system());
    ~PdfTextSearcher() override;

    // An empty text resets the search.
    void startTextSearch(const QString& text);
    // Drops the matches and any search under way.
    void resetTextSearch();

    [[nodiscard]] bool isSearching() const { return searching_; }
    // A text was given and the start delay has not passed yet.
    [[nodiscard]] bool isStarting() const { return starting_; }
    [[nodiscard]] int matchCount() const { return static_cast<int>(matches_.size()); }
    [[nodiscard]] const std::vector<PdfTextMatch>& matches() const { return matches_; }
    [[nodiscard]] std::optional<int> currentIndex() const { return current_; }
    // The boxes of the match's text fragments (PDF points of its page), when read already.
    [[nodiscard]] std::optional<std::vector<PdfMarkRect>> matchRects(int index) const;

    // Makes the match current and scrolls it into view; nothing for an index out of range.
    QCoro::Task<> goToMatch(int index);
    // Paints the page's matches, the current one stronger.
    void paintPage(QPainter& painter, const PdfViewerPage& page, const QRectF& pageRect);

signals:
    void changed();

private:
    // Match index and its boxes, for the matches of one page.
    using PageRects = std::vector<std::pair<int, std::vector<PdfMarkRect>>>;

    void runFrom(int pageIndex);
    [[nodiscard]] std::pair<int, int> matchesOnPage(int pageIndex) const;
    QFuture<PageRects> requestRects(int pageIndex);
    void storeRects(const PageRects& rects);

    QPointer<PdfPageView> view_;
    TimerSource& timers_;
    std::unique_ptr<TimerHandle> startDelay_;
    // Lower-cased.
    QString needle_;
    int generation_ = 0;
    // The generation workers compare against, to stop a search that was replaced.
    std::shared_ptr<std::atomic_int> liveGeneration_;
    bool starting_ = false;
    bool searching_ = false;
    std::vector<PdfTextMatch> matches_;
    std::optional<int> current_;
    std::unordered_map<int, std::vector<PdfMarkRect>> rects_;
    std::unordered_map<int, QFuture<PageRects>> pendingRects_;
};

} // namespace app
