/*
 * Fills the caches behind page tree walks on demand. PageTreeNodes keeps one kids list per node,
 * and PageTreeKids resolves entries, counts and child lists when first asked. PageTreeShape
 * combines the attributes cached there, root downwards, into what leaves inherit.
 */
#include "page_tree_nodes.h"

namespace pdf::detail {

bool PageTreeNodes::isLeaf(const CosDictionary& node) const
{
    if (const auto* type = cos_.resolve(node.get("Type"))->as<CosName>(); type && type->value() == "Page") {
        return true;
    }
    return !node.containsKey("Kids");
}

PageTreeKids* PageTreeNodes::kidsOf(const std::shared_ptr<CosDictionary>& node)
{
    // A node whose /Kids is not an array keeps an empty entry, so the failed lookup is not
    // repeated. Map elements stay put on rehash, so the returned pointers can be kept in
    // Kid::kids.
    auto [entry, added] = entries_.try_emplace(node.get());
    if (added) {
        if (auto array = cosCast<CosArray>(cos_.resolve(node->get("Kids")))) {
            entry->second.emplace(node, std::move(array));
        }
    }
    return entry->second ? &*entry->second : nullptr;
}

PageTreeKids::Kid& PageTreeKids::at(PageTreeNodes& nodes, std::size_t index)
{
    // Fills without gaps: with one kid resolved, index 3 appends 1, 2 and 3. Growth may move the
    // kids, so a returned reference lasts only until a later call appends.
    while (resolved_.size() <= index) {
        Kid kid;
        kid.node = cosCast<CosDictionary>(nodes.cos().resolve(array_->at(resolved_.size())));
        if (kid.node) {
            kid.leaf = nodes.isLeaf(*kid.node);
        }
        resolved_.push_back(std::move(kid));
    }
    return resolved_[index];
}

std::optional<std::int64_t> PageTreeKids::countAt(PageTreeNodes& nodes, std::size_t index)
{
    Kid& kid = at(nodes, index);
    if (!kid.count) {
        // The kid must have a node here. A /Count of -5 is stored as -1, marking it read but
        // unusable.
        const auto* count = nodes.cos().resolve(kid.node->get("Count"))->as<CosInteger>();
        kid.count = count != nullptr && count->value() >= 0 ? count->value() : -1;
    }
    return *kid.count >= 0 ? kid.count : std::nullopt;
}

PageTreeKids* PageTreeKids::kidsAt(PageTreeNodes& nodes, std::size_t index)
{
    Kid& kid = at(nodes, index);
    if (!kid.kidsKnown) {
        kid.kids = nodes.kidsOf(kid.node);
        kid.kidsKnown = true;
    }
    return kid.kids;
}

} // namespace pdf::detail

namespace pdf::detail {

const Inherited& PageTreeKids::own(PageTreeNodes& nodes)
{
    if (!own_) {
        own_ = Inherited::ownOf(*node_, nodes.cos());
    }
    return *own_;
}

} // namespace pdf::detail

namespace pdf::detail {

Inherited PageTreeShape::inheritedOf(PageTreeNodes& tree, std::int64_t node)
{
    if (node < 0) {
        return {};
    }
    // Up to the nearest node that knows its attributes, then down again, without recursion.
    std::vector<std::int64_t> chain;
    for (std::int64_t at = node; at >= 0 && !nodes[static_cast<std::size_t>(at)].inherited; at = nodes[static_cast<std::size_t>(at)].parent) {
        chain.push_back(at);
    }
    // Reversed, so each parent is known before its child: chain 5, 2 fills 2 first.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Node& current = nodes[static_cast<std::size_t>(*it)];
        const Inherited above = current.parent >= 0 ? *nodes[static_cast<std::size_t>(current.parent)].inherited : Inherited {};
        current.inherited = above.overriddenBy(current.kids->own(tree));
    }
    return *nodes[static_cast<std::size_t>(node)].inherited;
}

} // namespace pdf::detail
