#include "pdf_document/pdf_document.h"

#include <algorithm>

#include "pdf_cos/cos_exceptions.h"

namespace pdf {

struct PdfDocument::Counter {
    std::int64_t target;
    // Leaves still to pass before the target.
    std::int64_t remaining;
    // How many of the leaves after a hit may be cached with it: no more than the counted subtrees
    // around the target still hold, and no more than the target index, so that reading pages in
    // order doubles the pages cached per walk.
    std::int64_t seedBudget;
};

namespace {

// A node is a page when it says so or when it has nothing below it, as readers do with a Pages
// node that lacks /Kids.
bool isLeaf(CosDocument& cos, const CosDictionary& node)
{
    if (const auto* type = cos.resolve(node.get("Type"))->as<CosName>(); type && type->value() == "Page") {
        return true;
    }
    return !node.containsKey("Kids");
}

// A Pages node being walked: its kids, the next one to take, and what its leaves inherit.
struct Frame {
    std::shared_ptr<CosArray> kids;
    std::size_t next = 0;
    detail::Inherited inherited;
};

// Pushes the node's frame when it has a /Kids array. Walks keep their path in a vector rather
// than on the call stack, so a tree nested as deep as the file allows costs heap, not stack.
void pushNode(CosDocument& cos, std::vector<Frame>& path, const CosDictionary& node, const detail::Inherited& above,
    bool inherit)
{
    auto kids = cosCast<CosArray>(cos.resolve(node.get("Kids")));
    if (kids) {
        path.push_back({ std::move(kids), 0, inherit ? above.mergedWith(node, cos) : above });
    }
}

// Visits every leaf in document order, each node once, with the attributes it inherits when
// `inherit` is set.
template <class Visit>
void forEachLeaf(CosDocument& cos, const std::shared_ptr<CosDictionary>& root, bool inherit, Visit&& visit)
{
    std::unordered_set<const CosDictionary*> visited { root.get() };
    if (isLeaf(cos, *root)) {
        visit(root, detail::Inherited {});
        return;
    }
    std::vector<Frame> path;
    pushNode(cos, path, *root, {}, inherit);
    while (!path.empty()) {
        Frame& top = path.back();
        if (top.next >= top.kids->size()) {
            path.pop_back();
            continue;
        }
        auto kid = cosCast<CosDictionary>(cos.resolve(top.kids->at(top.next++)));
        if (!kid || !visited.insert(kid.get()).second) {
            continue;
        }
        if (isLeaf(cos, *kid)) {
            visit(kid, top.inherited);
        } else {
            pushNode(cos, path, *kid, top.inherited, inherit);
        }
    }
}

} // namespace

std::shared_ptr<PdfDocument> PdfDocument::open(CosBytes bytes)
{
    return std::make_shared<PdfDocument>(Key {}, CosDocument::open(std::move(bytes)));
}

PdfDocument::PdfDocument(Key, std::shared_ptr<CosDocument> cos) : cos_(std::move(cos)) { }

std::shared_ptr<CosDictionary> PdfDocument::pagesRoot() const
{
    auto root = cosCast<CosDictionary>(cos_->resolve(catalog()->get("Pages")));
    if (!root) {
        throw CosParseException("catalog has no /Pages tree");
    }
    return root;
}

std::shared_ptr<PdfPage> PdfDocument::makePage(std::shared_ptr<CosDictionary> dictionary, detail::Inherited inherited)
{
    return std::make_shared<PdfPage>(PdfPage::Key {}, *this, std::move(dictionary), std::move(inherited));
}

std::shared_ptr<PdfPage> PdfDocument::page(std::int64_t index)
{
    if (index < 0) {
        throw RangeError("index", "Invalid value", index);
    }
    if (pageList_) {
        if (index >= static_cast<std::int64_t>(pageList_->size())) {
            throw RangeError::index(index, static_cast<std::int64_t>(pageList_->size()));
        }
        return (*pageList_)[static_cast<std::size_t>(index)];
    }
    if (const auto cached = pageCache_.find(index); cached != pageCache_.end()) {
        return cached->second;
    }
    Counter counter { index, index, index };
    ++pageTreeWalks_;
    auto found = findPage(counter, true);
    if (!found) {
        // The counts were wrong or led past the pages: walk every leaf.
        counter = { index, index, 0 };
        ++pageTreeWalks_;
        found = findPage(counter, false);
    }
    if (!found) {
        throw RangeError("", "page index " + std::to_string(index) + " out of range: document has only "
                + std::to_string(index - counter.remaining) + " reachable pages");
    }
    pageCache_[index] = found;
    return found;
}

std::shared_ptr<PdfPage> PdfDocument::findPage(Counter& counter, bool useCounts)
{
    CosDocument& cos = *cos_;
    const auto root = pagesRoot();
    if (isLeaf(cos, *root)) {
        if (counter.remaining == 0) {
            return makePage(root, {});
        }
        --counter.remaining;
        return nullptr;
    }
    std::unordered_set<const CosDictionary*> visited { root.get() };
    std::vector<Frame> path;
    pushNode(cos, path, *root, {}, true);
    while (!path.empty()) {
        Frame& top = path.back();
        if (top.next >= top.kids->size()) {
            path.pop_back();
            continue;
        }
        const std::size_t position = top.next++;
        auto kid = cosCast<CosDictionary>(cos.resolve(top.kids->at(position)));
        if (!kid) {
            continue;
        }
        const bool leaf = isLeaf(cos, *kid);
        if (useCounts && !leaf) {
            const auto* count = cos.resolve(kid->get("Count"))->as<CosInteger>();
            if (count != nullptr && count->value() >= 0) {
                if (counter.remaining >= count->value()) {
                    counter.remaining -= count->value();
                    continue;
                }
                counter.seedBudget = std::min(counter.seedBudget, count->value() - counter.remaining - 1);
            }
        }
        if (!visited.insert(kid.get()).second) {
            continue;
        }
        if (!leaf) {
            pushNode(cos, path, *kid, top.inherited, true);
        } else if (counter.remaining > 0) {
            --counter.remaining;
        } else {
            auto found = makePage(std::move(kid), top.inherited);
            seedAfter(counter, *top.kids, position + 1, top.inherited, visited);
            return found;
        }
    }
    return nullptr;
}

void PdfDocument::seedAfter(Counter& counter, const CosArray& kids, std::size_t from, const detail::Inherited& inherited,
    std::unordered_set<const CosDictionary*>& visited)
{
    std::int64_t budget = counter.seedBudget;
    std::int64_t next = counter.target + 1;
    for (std::size_t i = from; i < kids.size() && budget > 0; ++i) {
        auto sibling = cosCast<CosDictionary>(cos_->resolve(kids.at(i)));
        if (!sibling) {
            continue;
        }
        if (!isLeaf(*cos_, *sibling)) {
            break;
        }
        if (!visited.insert(sibling.get()).second) {
            continue;
        }
        if (!pageCache_.contains(next)) {
            pageCache_[next] = makePage(std::move(sibling), inherited);
        }
        ++next;
        --budget;
    }
}

const PdfDocument::PageDictionaries& PdfDocument::leaves()
{
    if (!leaves_) {
        auto collected = std::make_unique<PageDictionaries>();
        forEachLeaf(*cos_, pagesRoot(), false,
            [&collected](const std::shared_ptr<CosDictionary>& leaf, const detail::Inherited&) { collected->push_back(leaf); });
        leaves_ = std::move(collected);
    }
    return *leaves_;
}

std::int64_t PdfDocument::pageCount() { return static_cast<std::int64_t>(leaves().size()); }

const std::vector<std::shared_ptr<PdfPage>>& PdfDocument::pages()
{
    if (pageList_) {
        return *pageList_;
    }
    auto fresh = std::make_unique<PageDictionaries>();
    auto list = std::make_unique<std::vector<std::shared_ptr<PdfPage>>>();
    forEachLeaf(*cos_, pagesRoot(), true, [&](const std::shared_ptr<CosDictionary>& leaf, const detail::Inherited& inherited) {
        const auto cached = pageCache_.find(static_cast<std::int64_t>(fresh->size()));
        const bool same = cached != pageCache_.end() && cached->second->dictionary() == leaf;
        list->push_back(same ? cached->second : makePage(leaf, inherited));
        fresh->push_back(leaf);
    });
    leaves_ = std::move(fresh);
    leafIndex_.reset();
    pageCache_.clear();
    for (std::size_t i = 0; i < list->size(); ++i) {
        pageCache_[static_cast<std::int64_t>(i)] = (*list)[i];
    }
    pageList_ = std::move(list);
    return *pageList_;
}

std::int64_t PdfDocument::pageIndexOf(const CosDictionary& pageDictionary)
{
    if (!leafIndex_) {
        const PageDictionaries& all = leaves();
        auto index = std::make_unique<std::unordered_map<const CosDictionary*, std::int64_t>>();
        index->reserve(all.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            index->emplace(all[i].get(), static_cast<std::int64_t>(i));
        }
        leafIndex_ = std::move(index);
    }
    const auto found = leafIndex_->find(&pageDictionary);
    return found == leafIndex_->end() ? -1 : found->second;
}

void PdfDocument::invalidatePageCache()
{
    pageCache_.clear();
    leaves_.reset();
    leafIndex_.reset();
    pageList_.reset();
}

} // namespace pdf
