/*
 * Serves a document from a buffer whose pages are filled on demand. ensure() moves empty pages to
 * filled, release() moves filled ones to released, and once enough released pages have gathered
 * they are discarded together and are empty again; ensuring a page before that revives it without
 * a read. The view from bytes() spans the whole buffer whatever the page states, so a range must
 * be ensured before it is looked at.
 */
#include "pdf_cos/cos_sparse_source.h"

#include <algorithm>

#include "pdf_cos/cos_exceptions.h"

namespace pdf {

std::shared_ptr<CosSparseSource> CosSparseSource::create(std::unique_ptr<Backing> backing, std::size_t releaseBatch)
{
    if (!backing) {
        throw ArgumentError("backing", "must not be empty");
    }
    return std::make_shared<CosSparseSource>(Key {}, std::move(backing), releaseBatch);
}

// The later members read from backing_ because the parameter is empty after the move, so backing_
// has to be declared before them.
CosSparseSource::CosSparseSource(Key, std::unique_ptr<Backing> backing, std::size_t releaseBatch)
    : backing_(std::move(backing)),
      size_(backing_->size()),
      pageSize_(backing_->pageSize()),
      buffer_(backing_->buffer())
{
    if (pageSize_ == 0 || (pageSize_ & (pageSize_ - 1)) != 0) {
        throw ArgumentError("backing", "page size must be a power of two", std::to_string(pageSize_));
    }
    // Rounds up so that a partial last page has a state too: 10000 bytes in pages of 4096 make 3
    // pages.
    const std::size_t pages = size_ / pageSize_ + (size_ % pageSize_ != 0 ? 1 : 0);
    pages_.assign(pages, Page::empty);
    pinned_.assign(pages, false);
    // Rounds down, so a batch smaller than one page gives 0 and each release that frees a page
    // discards at once.
    releaseBatchPages_ = releaseBatch / pageSize_;
}

CosBytes CosSparseSource::bytes()
{
    return CosBytes(shared_from_this(), ByteView(buffer_, size_));
}

void CosSparseSource::ensure(std::size_t offset, std::size_t length)
{
    if (whole_ || offset >= size_ || length == 0) {
        return;
    }
    // Clamping the length before adding keeps the sum from overflowing, so a length past the end
    // is allowed.
    const std::size_t end = offset + std::min(length, size_ - offset);
    std::size_t page = offset / pageSize_;
    const std::size_t lastPage = (end - 1) / pageSize_;
    while (page <= lastPage) {
        if (pages_[page] != Page::empty) {
            // A released page not yet given back still holds the bytes it was filled with.
            if (pages_[page] == Page::released) {
                pages_[page] = Page::filled;
                --releasedPages_;
                ++filledPages_;
            }
            ++page;
            continue;
        }
        // One read for each run of missing pages.
        std::size_t runEnd = page;
        while (runEnd <= lastPage && pages_[runEnd] == Page::empty) {
            ++runEnd;
        }
        const std::size_t from = page * pageSize_;
        // Pages are marked only after fill() returns, so if it throws the run stays empty and is
        // tried again.
        backing_->fill(from, std::min(runEnd * pageSize_, size_) - from);
        for (; page < runEnd; ++page) {
            pages_[page] = Page::filled;
            ++filledPages_;
        }
    }
}

void CosSparseSource::ensureAll()
{
    ensure(0, size_);
    // Set last, because ensure() returns at once when whole_ is true.
    whole_ = true;
}

void CosSparseSource::pin(std::size_t offset, std::size_t length)
{
    if (offset >= size_ || length == 0) {
        return;
    }
    const std::size_t end = offset + std::min(length, size_ - offset);
    for (std::size_t page = offset / pageSize_; page <= (end - 1) / pageSize_; ++page) {
        pinned_[page] = true;
    }
}

void CosSparseSource::release(std::size_t offset, std::size_t length)
{
    if (whole_ || offset >= size_ || length == 0) {
        return;
    }
    const std::size_t end = offset + std::min(length, size_ - offset);
    const std::size_t lastPage = (end - 1) / pageSize_;
    for (std::size_t page = offset / pageSize_; page <= lastPage; ++page) {
        if (pages_[page] != Page::filled || pinned_[page]) {
            continue;
        }
        pages_[page] = Page::released;
        --filledPages_;
        // giveBackReleased() resets only the count, so the first page released afterwards must
        // start both bounds afresh.
        if (releasedPages_++ == 0) {
            releasedFirst_ = releasedLast_ = page;
        } else {
            releasedFirst_ = std::min(releasedFirst_, page);
            releasedLast_ = std::max(releasedLast_, page);
        }
    }
    if (releasedPages_ > releaseBatchPages_) {
        giveBackReleased();
    }
}

// One call for each stretch from a released page to the last released page before a filled one:
// the empty pages inside a stretch hold nothing, so giving them back again costs nothing and joins
// the released pages around them into one call.
void CosSparseSource::giveBackReleased()
{
    std::size_t page = releasedFirst_;
    while (page <= releasedLast_) {
        if (pages_[page] != Page::released) {
            ++page;
            continue;
        }
        const std::size_t first = page;
        // With pages 4 and 6 released, 5 and 7 empty and 8 filled, last stops at 6 and one call
        // covers pages 4 to 6.
        std::size_t last = page;
        for (; page <= releasedLast_ && pages_[page] != Page::filled; ++page) {
            if (pages_[page] == Page::released) {
                pages_[page] = Page::empty;
                last = page;
            }
        }
        backing_->discard(first * pageSize_, (last + 1 - first) * pageSize_);
    }
    releasedPages_ = 0;
}

} // namespace pdf
