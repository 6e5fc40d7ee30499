/*
 * Gives access to the result of reading a page's content, either whole or just its objects. The
 * objects lie in one flat list, whose nesting is worked out from index ranges.
 */
#include "pdf_document/pdf_page_objects.h"

#include <algorithm>

#include "page_content_reader.h"

namespace pdf {

// The chain runs from the innermost clip outwards, so it is reversed to put the outermost path
// first. The pointers lead into the chain and last only as long as it does.
std::vector<const PdfClipPath*> PdfClip::paths() const
{
    std::vector<const PdfClipPath*> paths;
    for (const PdfClip* clip = this; clip != nullptr; clip = clip->outer_.get()) {
        paths.push_back(&clip->path_);
    }
    std::reverse(paths.begin(), paths.end());
    return paths;
}

PdfPageObjects PdfPageObjects::of(PdfDocument& document, std::int64_t pageIndex, const PdfContentBudget& budget)
{
    return std::move(detail::readPageContent(document, pageIndex, budget).objects);
}

std::vector<std::size_t> PdfPageObjects::childrenOf(std::optional<std::size_t> form) const
{
    std::vector<std::size_t> children;
    if (form && *form >= objects_.size()) {
        return children;
    }
    std::size_t at = form ? *form + 1 : 0;
    const std::size_t end = form ? std::min(objects_[*form].end, objects_.size()) : objects_.size();
    while (at < end) {
        children.push_back(at);
        // Jumping to end skips the descendants: for a form at 2 with end 6 and a child at 3 with
        // end 5, the children are 3 and 5. The max guarantees progress even if end does not lie
        // beyond the object.
        at = std::max(objects_[at].end, at + 1);
    }
    return children;
}

PdfPageContent PdfPageContent::read(PdfDocument& document, std::int64_t pageIndex, const PdfContentBudget& budget)
{
    return detail::readPageContent(document, pageIndex, budget);
}

} // namespace pdf
