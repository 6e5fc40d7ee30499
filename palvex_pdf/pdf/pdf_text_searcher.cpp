/*
 * Searches a document's text in short background chunks and paints the boxes of the matches.
 * Starting a search resets the old one, waits out the delay, then `runFrom` queues one chunk at a
 * time and appends its matches when it finishes. Boxes are fetched separately, page by page, when
 * painting or going to a match needs them. The member state is changed in the searcher's own
 * callbacks, not by the workers, which get copies and share only the generation counter. Each
 * reset raises that number, and results carrying an older one are dropped.
 */
#include "palvex_pdf/pdf/pdf_text_searcher.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/pdf/pdf_page_view.h"
#include "palvex_pdf/pdf/pdf_text_selection.h"
#include "palvex_pdf/pdf/pdf_view_source.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace app {

namespace {

// A chunk of pages searched in one go, so renders get QtPdf's lock in between.
constexpr qint64 kChunkMilliseconds = 40;
constexpr std::chrono::milliseconds kScrollDuration{200};
const QColor kMatchColor(255, 200, 0, 90);
const QColor kCurrentMatchColor(255, 110, 0, 130);

// Lower-cases character by character, so indices stay those of the original text.
QString searchFolded(const QString& text)
{
    // Lower-casing the whole string at once could change its length, as some letters lower-case to
    // more than one character, and shift every index after them.
    QString result(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        result[i] = text[i].toLower();
    }
    return result;
}

// QtPdf's character indices count code points; QString indices count UTF-16 units.
int codePointsBefore(const QString& text, qsizetype end)
{
    // A character outside the basic plane takes two units, and the low one is not counted. In
    // "a😀b" the "b" is at unit 3, so the result is 3 - 1 = 2.
    int lowSurrogates = 0;
    for (qsizetype i = 0; i < end; ++i) {
        lowSurrogates += text[i].isLowSurrogate() ? 1 : 0;
    }
    return static_cast<int>(end) - lowSurrogates;
}

// `needle` must be folded already and not empty: an empty one would be found without moving `from`
// forward, and the loop would not end. `startTextSearch` ensures both.
void findOnPage(const QString& text, const QString& needle, int pageIndex, std::vector<PdfTextMatch>& out)
{
    const QString haystack = searchFolded(text);
    const int needleLength = codePointsBefore(needle, needle.size());
    qsizetype from = 0;
    while (true) {
        const qsizetype found = haystack.indexOf(needle, from, Qt::CaseSensitive);
        if (found < 0) {
            return;
        }
        out.push_back({pageIndex, codePointsBefore(haystack, found), needleLength});
        // Continues after the whole match, so "aa" in "aaaa" is found at 0 and 2, not at 1.
        from = found + needle.size();
    }
}

struct SearchChunk {
    std::vector<PdfTextMatch> matches;
    int nextPage = 0;
};

// The clock is read only after a page is done, so a live search advances by at least one page per
// chunk however slow that page is. A stopped search returns early with the pages it finished, and
// `runFrom` drops them.
SearchChunk searchPages(const PdfViewSource& source, const QString& needle, int fromPage, const std::atomic_int& live, int generation)
{
    SearchChunk chunk;
    QElapsedTimer clock;
    clock.start();
    int page = fromPage;
    while (page < source.pageCount() && live.load() == generation) {
        findOnPage(source.qtDocument().getAllText(page).text(), needle, page, chunk.matches);
        ++page;
        if (clock.elapsed() >= kChunkMilliseconds) {
            break;
        }
    }
    chunk.nextPage = page;
    return chunk;
}

} // namespace

PdfTextSearcher::PdfTextSearcher(PdfPageView* view, TimerSource& timers)
    : view_(view), timers_(timers), liveGeneration_(std::make_shared<std::atomic_int>(0))
{
}

// `generation_` starts at 0 and only goes up, so -1 matches no worker. The workers share ownership
// of the counter and can still read it once the searcher is gone.
PdfTextSearcher::~PdfTextSearcher()
{
    // Workers still running see the change and stop at their next page.
    liveGeneration_->store(-1);
}

void PdfTextSearcher::resetTextSearch()
{
    // Comes first so that a running chunk stops at its next page. The new number also invalidates
    // box requests, whose match indices refer to the list cleared below.
    liveGeneration_->store(++generation_);
    startDelay_.reset();
    needle_.clear();
    starting_ = false;
    searching_ = false;
    matches_.clear();
    current_.reset();
    rects_.clear();
    pendingRects_.clear();
    if (view_) {
        view_->viewport()->update();
    }
    emit changed();
}

void PdfTextSearcher::startTextSearch(const QString& text)
{
    // Each call drops the pending delay, so typing "a" and then "ab" within 500 ms searches only
    // for "ab".
    resetTextSearch();
    if (text.isEmpty()) {
        return;
    }
    needle_ = searchFolded(text);
    starting_ = true;
    emit changed();
    startDelay_ = timers_.start(kStartDelay, [this] {
        starting_ = false;
        searching_ = true;
        emit changed();
        runFrom(0);
    });
}

void PdfTextSearcher::runFrom(int pageIndex)
{
    // Without a view or a document the search ends with what it has, instead of showing as running
    // forever.
    const std::shared_ptr<PdfViewSource> source = view_ ? view_->source() : nullptr;
    if (!source) {
        searching_ = false;
        emit changed();
        return;
    }
    // The lambda captures copies and shared pointers but not `this`, so the source stays alive for
    // the chunk even if the view changes documents or the searcher is destroyed.
    QFuture<SearchChunk> chunk = QtConcurrent::run(&PdfViewSource::workPool(),
        [source, needle = needle_, pageIndex, live = liveGeneration_, generation = generation_] {
            return searchPages(*source, needle, pageIndex, *live, generation);
        });
    whenFinished(chunk, this, [this, generation = generation_, pageCount = source->pageCount()](SearchChunk found) {
        if (generation != generation_) {
            return;
        }
        matches_.insert(matches_.end(), found.matches.begin(), found.matches.end());
        // The next chunk is queued only after this one's matches are appended. That keeps
        // `matches_` sorted by page, which `matchesOnPage` needs, and keeps indices already handed
        // out valid.
        if (found.nextPage < pageCount) {
            runFrom(found.nextPage);
        } else {
            searching_ = false;
        }
        // A chunk without matches stays silent unless it is the last, which must announce the end
        // of the search.
        if (!found.matches.empty() || !searching_) {
            if (view_) {
                view_->viewport()->update();
            }
            emit changed();
        }
    });
}

// Returns a half-open index range found by binary search. For matches on pages 0, 0 and 2, page 0
// gives {0, 2}, page 1 the empty {2, 2} and page 2 {2, 3}.
std::pair<int, int> PdfTextSearcher::matchesOnPage(int pageIndex) const
{
    const auto first = std::lower_bound(matches_.begin(), matches_.end(), pageIndex, [](const PdfTextMatch& m, int page) { return m.pageIndex < page; });
    const auto end = std::upper_bound(first, matches_.end(), pageIndex, [](int page, const PdfTextMatch& m) { return page < m.pageIndex; });
    return {static_cast<int>(first - matches_.begin()), static_cast<int>(end - matches_.begin())};
}

std::optional<std::vector<PdfMarkRect>> PdfTextSearcher::matchRects(int index) const
{
    const auto found = rects_.find(index);
    if (found == rects_.end()) {
        return std::nullopt;
    }
    return found->second;
}

QFuture<PdfTextSearcher::PageRects> PdfTextSearcher::requestRects(int pageIndex)
{
    // Entries stay until the next reset, so repeated paints of a page share one request. This is
    // enough because a page's matches arrive together in one chunk and none are added to it later.
    if (const auto pending = pendingRects_.find(pageIndex); pending != pendingRects_.end()) {
        return pending->second;
    }
    const std::shared_ptr<PdfViewSource> source = view_ ? view_->source() : nullptr;
    // The matches are copied here, with their indices, because the worker must not read `matches_`
    // while later chunks extend it.
    const auto [first, end] = matchesOnPage(pageIndex);
    std::vector<std::pair<int, PdfTextMatch>> wanted;
    for (int i = first; i < end; ++i) {
        wanted.emplace_back(i, matches_[static_cast<std::size_t>(i)]);
    }
    QFuture<PageRects> future = QtConcurrent::run(&PdfViewSource::workPool(), [source, wanted] {
        PageRects rects;
        for (const auto& [index, match] : wanted) {
            if (source) {
                rects.emplace_back(index, selectCharacters(*source, match.pageIndex, match.firstCharacter, match.characterCount).rects);
            }
        }
        return rects;
    });
    pendingRects_.emplace(pageIndex, future);
    whenFinished(future, this, [this, generation = generation_](PageRects rects) {
        if (generation == generation_) {
            storeRects(rects);
            if (view_) {
                view_->viewport()->update();
            }
            emit changed();
        }
    });
    return future;
}

void PdfTextSearcher::storeRects(const PageRects& rects)
{
    for (const auto& [index, boxes] : rects) {
        rects_[index] = boxes;
    }
}

QCoro::Task<> PdfTextSearcher::goToMatch(int index)
{
    if (index < 0 || index >= matchCount()) {
        co_return;
    }
    current_ = index;
    if (view_) {
        view_->viewport()->update();
    }
    emit changed();
    const int pageIndex = matches_[static_cast<std::size_t>(index)].pageIndex;
    if (!rects_.contains(index)) {
        // The searcher may be destroyed or the search replaced during the wait, so both are
        // checked before any member is used again.
        const QPointer<PdfTextSearcher> self(this);
        const int generation = generation_;
        const PageRects rects = co_await requestRects(pageIndex);
        if (!self || generation != generation_) {
            co_return;
        }
        // The callback in `requestRects` stores the same boxes, but this code does not depend on
        // which of the two runs first; storing twice changes nothing.
        storeRects(rects);
    }
    // Another match may have become current during the wait; scrolling to this one would then pull
    // the view away from it.
    if (!view_ || current_ != index) {
        co_return;
    }
    const std::vector<PdfMarkRect>& boxes = rects_[index];
    if (boxes.empty()) {
        co_await view_->goToPage(pageIndex + 1, PdfPageAnchor::topLeft, kScrollDuration);
        co_return;
    }
    // Joins the boxes so that a match broken over two lines is shown whole: {10, 700, 200, 712}
    // and {50, 686, 90, 698} give {10, 686, 200, 712}.
    PdfMarkRect all = boxes.front();
    for (const PdfMarkRect& box : boxes) {
        all = {std::min(all.left, box.left), std::min(all.bottom, box.bottom), std::max(all.right, box.right), std::max(all.top, box.top)};
    }
    co_await view_->ensureVisible(pageIndex, all, kScrollDuration);
}

void PdfTextSearcher::paintPage(QPainter& painter, const PdfViewerPage& page, const QRectF& pageRect)
{
    const auto [first, end] = matchesOnPage(page.pageIndex());
    bool missing = false;
    for (int i = first; i < end; ++i) {
        const auto found = rects_.find(i);
        if (found == rects_.end()) {
            missing = true;
            continue;
        }
        for (const PdfMarkRect& box : found->second) {
            painter.fillRect(page.pdfRectToView(box, pageRect.size()).translated(pageRect.topLeft()), current_ == i ? kCurrentMatchColor : kMatchColor);
        }
    }
    // Matches without boxes are skipped in this pass. The request repaints the view when the boxes
    // arrive, and the next pass draws them.
    if (missing) {
        (void)requestRects(page.pageIndex());
    }
}

} // namespace app
