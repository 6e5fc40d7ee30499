#pragma once

#include <cstdint>
#include <set>

namespace pdf {

// The pages an editor changed in one way so far, or every page.
class PdfChangedPages {
public:
    void add(std::int64_t pageIndex)
    {
        if (!everyPage_) {
            pages_.insert(pageIndex);
        }
    }
    void addEveryPage()
    {
        everyPage_ = true;
        pages_.clear();
    }
    [[nodiscard]] bool everyPage() const { return everyPage_; }
    [[nodiscard]] bool contains(std::int64_t pageIndex) const { return everyPage_ || pages_.contains(pageIndex); }
    [[nodiscard]] bool empty() const { return !everyPage_ && pages_.empty(); }
    // The pages listed; empty when every page is marked.
    [[nodiscard]] const std::set<std::int64_t>& pages() const { return pages_; }

private:
    bool everyPage_ = false;
    std::set<std::int64_t> pages_;
};

// What an editor's edits touched, by kind: what a page shows, its content streams, its
// annotations. A snapshot of a page's content taken before an edit is stale once the page is in
// `content`.
struct PdfEditImpact {
    PdfChangedPages appearance;
    PdfChangedPages content;
    PdfChangedPages annotations;
};

} // namespace pdf
