#include "pdf_cos/cos_sparse_source.h"

#include <algorithm>

#include "pdf_cos/cos_exceptions.h"

namespace pdf {

std::shared_ptr<CosSparseSource> CosSparseSource::create(std::unique_ptr<Backing> backing)
{
    if (!backing) {
        throw ArgumentError("backing", "must not be empty");
    }
    return std::make_shared<CosSparseSource>(Key {}, std::move(backing));
}

CosSparseSource::CosSparseSource(Key, std::unique_ptr<Backing> backing)
    : backing_(std::move(backing)),
      size_(backing_->size()),
      pageSize_(backing_->pageSize()),
      buffer_(backing_->buffer())
{
    if (pageSize_ == 0 || (pageSize_ & (pageSize_ - 1)) != 0) {
        throw ArgumentError("backing", "page size must be a power of two", std::to_string(pageSize_));
    }
    const std::size_t pages = size_ / pageSize_ + (size_ % pageSize_ != 0 ? 1 : 0);
    filled_.assign(pages, false);
    pinned_.assign(pages, false);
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
    const std::size_t end = offset + std::min(length, size_ - offset);
    std::size_t page = offset / pageSize_;
    const std::size_t lastPage = (end - 1) / pageSize_;
    while (page <= lastPage) {
        if (filled_[page]) {
            ++page;
            continue;
        }
        // One read for each run of missing pages.
        std::size_t runEnd = page;
        while (runEnd <= lastPage && !filled_[runEnd]) {
            ++runEnd;
        }
        const std::size_t from = page * pageSize_;
        backing_->fill(from, std::min(runEnd * pageSize_, size_) - from);
        for (; page < runEnd; ++page) {
            filled_[page] = true;
            ++filledPages_;
        }
    }
}

void CosSparseSource::ensureAll()
{
    ensure(0, size_);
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
    const auto releasable = [&](std::size_t page) { return filled_[page] && !pinned_[page]; };
    std::size_t page = offset / pageSize_;
    const std::size_t lastPage = (end - 1) / pageSize_;
    while (page <= lastPage) {
        if (!releasable(page)) {
            ++page;
            continue;
        }
        std::size_t runEnd = page;
        while (runEnd <= lastPage && releasable(runEnd)) {
            filled_[runEnd] = false;
            --filledPages_;
            ++runEnd;
        }
        backing_->discard(page * pageSize_, (runEnd - page) * pageSize_);
        page = runEnd;
    }
}

} // namespace pdf
