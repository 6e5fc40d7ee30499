#include "pdf_document/pdf_document.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <unordered_set>

#include "page_tree_nodes.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_destination.h"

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

using detail::PageTreeKids;
using detail::PageTreeNodes;

// A Pages node being walked: its kids, the next one to take, and what its leaves inherit. Walks
// keep their path in a vector rather than on the call stack, so a tree nested as deep as the file
// allows costs heap, not stack.
struct Frame {
    PageTreeKids* kids;
    std::size_t next = 0;
    detail::Inherited inherited;
    // For the shape of the tree (see forEachLeaf): the node's place in it, the leaves found below
    // it, and what its parent's /Count said of it.
    std::int64_t node = -1;
    std::int64_t leavesBelow = 0;
    std::optional<std::int64_t> claimed {};
};

void pushNode(PageTreeNodes& nodes, std::vector<Frame>& path, PageTreeKids* kids, const detail::Inherited& above, bool inherit)
{
    if (kids != nullptr) {
        path.push_back({ kids, 0, inherit ? above.overriddenBy(kids->own(nodes)) : above });
    }
}

// The nodes a walk has entered: an open-addressing set of addresses, so that a walk over a
// hundred thousand leaves allocates a few tables rather than a node per leaf.
class VisitedNodes {
public:
    explicit VisitedNodes(const CosDictionary* first) : slots_(kInitialSlots, nullptr) { insert(first); }

    // False when the node was already there.
    bool insert(const CosDictionary* node)
    {
        if (!place(slots_, node)) {
            return false;
        }
        if (++size_ * 2 > slots_.size()) {
            std::vector<const CosDictionary*> grown(slots_.size() * 2, nullptr);
            for (const CosDictionary* held : slots_) {
                if (held != nullptr) {
                    place(grown, held);
                }
            }
            slots_ = std::move(grown);
        }
        return true;
    }

private:
    static constexpr std::size_t kInitialSlots = 16;

    // Puts the node in its slot (linear probing in a table of a power-of-two size that is never
    // more than half full); false when it is there already.
    static bool place(std::vector<const CosDictionary*>& slots, const CosDictionary* node)
    {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = std::hash<const CosDictionary*> {}(node) * 0x9e3779b97f4a7c15ULL >> 20 & mask;; i = (i + 1) & mask) {
            if (slots[i] == node) {
                return false;
            }
            if (slots[i] == nullptr) {
                slots[i] = node;
                return true;
            }
        }
    }

    std::vector<const CosDictionary*> slots_;
    std::size_t size_ = 0;
};

} // namespace

// Where a walk's hit leaves off: the leaves after it in the same /Kids, which reading in order
// asks for next. Each is read only when asked for, so looking up one page of a long flat tree
// reads nothing of the file past it.
struct PdfDocument::SeedRun {
    PageTreeKids* kids;
    // The next sibling to take and the page index it would have.
    std::size_t position;
    std::int64_t next;
    std::int64_t budget;
    detail::Inherited inherited;
    // The walk's nodes, so that a page met twice counts once, as in the walk.
    VisitedNodes visited;
};

namespace {

// Visits every leaf in document order, each node once, with the attributes it inherits when
// `inherit` is set. With `shape`, also records the intermediate node above each leaf and whether
// the tree is plain: no node reached twice and every /Count of a kid equal to the leaves below
// it. In a plain tree the lookup guided by counts finds the index-th leaf of this walk.
template <class Visit>
void forEachLeaf(PageTreeNodes& nodes, const std::shared_ptr<CosDictionary>& root, bool inherit, Visit&& visit,
    detail::PageTreeShape* shape = nullptr)
{
    if (nodes.isLeaf(*root)) {
        if (shape != nullptr) {
            shape->nodeOfLeaf.push_back(-1);
        }
        visit(root, detail::Inherited {});
        return;
    }
    VisitedNodes visited(root.get());
    std::vector<Frame> path;
    const auto enter = [&](PageTreeKids* kids, const detail::Inherited& above, std::optional<std::int64_t> claimed) {
        const std::size_t depth = path.size();
        pushNode(nodes, path, kids, above, inherit);
        if (shape != nullptr && path.size() > depth) {
            path.back().node = static_cast<std::int64_t>(shape->nodes.size());
            path.back().claimed = claimed;
            shape->nodes.push_back({ kids, depth == 0 ? -1 : path[depth - 1].node, std::nullopt });
        } else if (shape != nullptr && claimed && *claimed != 0) {
            shape->plain = false;
        }
    };
    enter(nodes.kidsOf(root), {}, std::nullopt);
    while (!path.empty()) {
        Frame& top = path.back();
        if (top.next >= top.kids->size()) {
            if (shape != nullptr) {
                shape->plain = shape->plain && (!top.claimed || *top.claimed == top.leavesBelow);
                if (path.size() > 1) {
                    path[path.size() - 2].leavesBelow += top.leavesBelow;
                }
            }
            path.pop_back();
            continue;
        }
        const std::size_t position = top.next++;
        const auto& kid = top.kids->at(nodes, position);
        if (!kid.node) {
            continue;
        }
        if (!visited.insert(kid.node.get())) {
            if (shape != nullptr) {
                shape->plain = false;
            }
            continue;
        }
        if (kid.leaf) {
            if (shape != nullptr) {
                shape->nodeOfLeaf.push_back(top.node);
                ++top.leavesBelow;
            }
            visit(kid.node, top.inherited);
            continue;
        }
        std::optional<std::int64_t> claimed;
        if (shape != nullptr) {
            try {
                claimed = top.kids->countAt(nodes, position);
            } catch (const CosParseException&) {
                // A /Count the lookup could not read either: leave the lookup to its own walk.
                shape->plain = false;
            }
        }
        const detail::Inherited above = top.inherited;
        enter(top.kids->kidsAt(nodes, position), above, claimed);
    }
}

} // namespace

std::shared_ptr<PdfDocument> PdfDocument::open(CosBytes bytes)
{
    return std::make_shared<PdfDocument>(Key {}, CosDocument::open(std::move(bytes)));
}

std::shared_ptr<PdfDocument> PdfDocument::open(const std::shared_ptr<CosSparseSource>& source)
{
    return std::make_shared<PdfDocument>(Key {}, CosDocument::open(source));
}

// What the named destinations were read from (the objects, and the sizes of those that may grow
// in place): they are read again when any of it changes.
struct PdfDocument::NamedDestinationsCache {
    using Source = std::tuple<const CosObject*, const CosObject*, const CosObject*, const CosObject*, std::size_t, std::size_t, std::size_t>;
    Source source;
    std::optional<PdfNamedDestinations> destinations;
};

PdfDocument::PdfDocument(Key, std::shared_ptr<CosDocument> cos) : cos_(std::move(cos)) { }

PdfDocument::~PdfDocument() = default;

std::shared_ptr<CosDictionary> PdfDocument::pagesRoot() const
{
    auto root = cosCast<CosDictionary>(cos_->resolve(catalog()->get("Pages")));
    if (!root) {
        throw CosParseException("catalog has no /Pages tree");
    }
    return root;
}

detail::PageTreeNodes& PdfDocument::nodes()
{
    if (!nodes_) {
        nodes_ = std::make_unique<detail::PageTreeNodes>(*cos_);
    }
    return *nodes_;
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
    if (auto seeded = fromSeedRun(index)) {
        return seeded;
    }
    if (shape_ && shape_->plain) {
        // The leaves are known and the counts agree with them: no walk finds anything else.
        const auto count = static_cast<std::int64_t>(leaves_->size());
        if (index >= count) {
            throw RangeError("", "page index " + std::to_string(index) + " out of range: document has only "
                    + std::to_string(count) + " reachable pages");
        }
        auto found = makePage((*leaves_)[static_cast<std::size_t>(index)], shape_->inheritedOf(*nodes_, shape_->nodeOfLeaf[static_cast<std::size_t>(index)]));
        pageCache_[index] = found;
        return found;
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
    PageTreeNodes& tree = nodes();
    const auto root = pagesRoot();
    if (tree.isLeaf(*root)) {
        if (counter.remaining == 0) {
            return makePage(root, {});
        }
        --counter.remaining;
        return nullptr;
    }
    VisitedNodes visited(root.get());
    std::vector<Frame> path;
    pushNode(tree, path, tree.kidsOf(root), {}, true);
    while (!path.empty()) {
        Frame& top = path.back();
        if (top.next >= top.kids->size()) {
            path.pop_back();
            continue;
        }
        const std::size_t position = top.next++;
        const auto& kid = top.kids->at(tree, position);
        if (!kid.node) {
            continue;
        }
        if (useCounts && !kid.leaf) {
            if (const auto count = top.kids->countAt(tree, position)) {
                if (counter.remaining >= *count) {
                    counter.remaining -= *count;
                    continue;
                }
                counter.seedBudget = std::min(counter.seedBudget, *count - counter.remaining - 1);
            }
        }
        if (!visited.insert(kid.node.get())) {
            continue;
        }
        if (!kid.leaf) {
            pushNode(tree, path, top.kids->kidsAt(tree, position), top.inherited, true);
        } else if (counter.remaining > 0) {
            --counter.remaining;
        } else {
            auto found = makePage(kid.node, top.inherited);
            // The leaves after the hit in the same /Kids, up to the budget, until an intermediate
            // node: those are the pages that follow the target.
            seedRun_ = std::make_unique<SeedRun>(
                SeedRun { top.kids, position + 1, counter.target + 1, counter.seedBudget, top.inherited, std::move(visited) });
            return found;
        }
    }
    return nullptr;
}

std::shared_ptr<PdfPage> PdfDocument::fromSeedRun(std::int64_t index)
{
    SeedRun* run = seedRun_.get();
    if (run == nullptr || index < run->next || index >= run->next + run->budget) {
        return nullptr;
    }
    PageTreeNodes& tree = nodes();
    while (run->budget > 0 && run->next <= index && run->position < run->kids->size()) {
        const auto& sibling = run->kids->at(tree, run->position++);
        if (!sibling.node) {
            continue;
        }
        if (!sibling.leaf) {
            run->budget = 0;
            break;
        }
        if (!run->visited.insert(sibling.node.get())) {
            continue;
        }
        if (!pageCache_.contains(run->next)) {
            pageCache_[run->next] = makePage(sibling.node, run->inherited);
        }
        ++run->next;
        --run->budget;
    }
    const auto found = pageCache_.find(index);
    return found == pageCache_.end() ? nullptr : found->second;
}

const PdfDocument::PageDictionaries& PdfDocument::leaves()
{
    if (!leaves_) {
        auto collected = std::make_unique<PageDictionaries>();
        auto shape = std::make_unique<detail::PageTreeShape>();
        forEachLeaf(
            nodes(), pagesRoot(), false,
            [&collected](const std::shared_ptr<CosDictionary>& leaf, const detail::Inherited&) { collected->push_back(leaf); },
            shape.get());
        leaves_ = std::move(collected);
        shape_ = std::move(shape);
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
    forEachLeaf(nodes(), pagesRoot(), true, [&](const std::shared_ptr<CosDictionary>& leaf, const detail::Inherited& inherited) {
        const auto cached = pageCache_.find(static_cast<std::int64_t>(fresh->size()));
        const bool same = cached != pageCache_.end() && cached->second->dictionary() == leaf;
        list->push_back(same ? cached->second : makePage(leaf, inherited));
        fresh->push_back(leaf);
    });
    leaves_ = std::move(fresh);
    shape_.reset();
    leafIndex_.reset();
    pageCache_.clear();
    seedRun_.reset();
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

const PdfNamedDestinations* PdfDocument::namedDestinations()
{
    const auto catalog = this->catalog();
    const CosObjectPtr dests = cos_->resolve(catalog->get("Dests"));
    const CosObjectPtr names = cos_->resolve(catalog->get("Names"));
    const auto* namesDictionary = names->as<CosDictionary>();
    const CosObjectPtr tree = namesDictionary != nullptr ? cos_->resolve(namesDictionary->get("Dests")) : CosObjectPtr();
    const auto* treeDictionary = tree ? tree->as<CosDictionary>() : nullptr;
    const auto arraySize = [this](const CosDictionary* node, std::string_view key) -> std::size_t {
        const auto array = node != nullptr ? cosCast<CosArray>(cos_->resolve(node->get(key))) : nullptr;
        return array ? array->size() : 0;
    };
    const auto* destsDictionary = dests->as<CosDictionary>();
    NamedDestinationsCache::Source source { catalog.get(), dests.get(), names.get(), tree.get(),
        destsDictionary != nullptr ? destsDictionary->size() : 0, arraySize(treeDictionary, "Names"), arraySize(treeDictionary, "Kids") };
    if (!namedDestinations_ || namedDestinations_->source != source) {
        namedDestinations_ = std::make_unique<NamedDestinationsCache>();
        namedDestinations_->source = source;
        try {
            namedDestinations_->destinations = PdfNamedDestinations::of(*this);
        } catch (const CosWorkLimitException&) {
            namedDestinations_.reset();
            throw;
        } catch (const CosException&) {
            // Left unread: each name is searched for on its own, as far as the tree can be read.
        }
    }
    return namedDestinations_->destinations ? &*namedDestinations_->destinations : nullptr;
}

void PdfDocument::invalidatePageCache()
{
    shape_.reset();
    seedRun_.reset();
    nodes_.reset();
    pageCache_.clear();
    leaves_.reset();
    leafIndex_.reset();
    pageList_.reset();
}

} // namespace pdf
