/*
 * Holds rendered page images in a hash map beside a running total of their bytes. Finding or
 * inserting a piece stamps it from a counter that only grows, and trimming removes the smallest
 * stamp first. Whatever adds or drops an image corrects the total in the same step, because
 * trimming trusts it.
 */
#include "palvex_pdf/pdf/pdf_page_render_cache.h"

#include <QHashFunctions>

#include <functional>

namespace app {

std::size_t PdfRenderKeyHash::operator()(const PdfRenderKey& key) const noexcept
{
    return qHashMulti(0, reinterpret_cast<quintptr>(key.source), key.pageIndex, key.pageSize.width(), key.pageSize.height(),
                      key.tile.x(), key.tile.y(), key.tile.width(), key.tile.height());
}

PdfPageRenderCache& PdfPageRenderCache::shared()
{
    static PdfPageRenderCache cache;
    return cache;
}

const QImage* PdfPageRenderCache::find(const PdfRenderKey& key)
{
    const auto found = entries_.find(key);
    if (found == entries_.end()) {
        return nullptr;
    }
    found->second.lastUse = ++clock_;
    // The pointer survives rehashing but not the erasure of its entry, which a later insert() can
    // cause through trim().
    return &found->second.image;
}

void PdfPageRenderCache::insert(const PdfRenderKey& key, QImage image)
{
    const auto found = entries_.find(key);
    if (found != entries_.end()) {
        bytes_ -= found->second.image.sizeInBytes();
        entries_.erase(found);
    }
    // Read before the next line moves the image away.
    bytes_ += image.sizeInBytes();
    entries_.emplace(key, Entry{std::move(image), ++clock_});
    trim();
}

const QImage* PdfPageRenderCache::anyWholePage(const void* source, int pageIndex) const
{
    const QImage* best = nullptr;
    for (const auto& [key, entry] : entries_) {
        if (key.source == source && key.pageIndex == pageIndex && key.tile.isEmpty()
            && (best == nullptr || entry.image.width() > best->width())) {
            best = &entry.image;
        }
    }
    return best;
}

void PdfPageRenderCache::removeSource(const void* source)
{
    std::erase_if(entries_, [&](const auto& item) {
        if (item.first.source != source) {
            return false;
        }
        bytes_ -= item.second.image.sizeInBytes();
        return true;
    });
}

void PdfPageRenderCache::clear()
{
    entries_.clear();
    bytes_ = 0;
}

void PdfPageRenderCache::setBudget(std::int64_t budgetBytes)
{
    budget_ = budgetBytes;
    trim();
}

void PdfPageRenderCache::trim()
{
    // The newest piece stays even when it alone exceeds the budget: it is on screen.
    while (bytes_ > budget_ && entries_.size() > 1) {
        // With a budget of 100 and pieces of 60, 30 and 40 bytes inserted in that order, the total
        // of 130 drops the 60 and stops at 70.
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->second.lastUse < oldest->second.lastUse) {
                oldest = it;
            }
        }
        bytes_ -= oldest->second.image.sizeInBytes();
        entries_.erase(oldest);
    }
}

} // namespace app
