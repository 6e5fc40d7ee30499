#pragma once

// The Pages nodes of a document as the page walks meet them: each node's kids resolved once, in
// order and only as far as a walk has gone, with whether each is a page, its usable /Count and
// the node's own inheritable attributes. A lookup in a large tree then steps through plain lists
// instead of resolving every kid and attribute again.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_object.h"
#include "pdf_document/pdf_page.h"

namespace pdf::detail {

class PageTreeNodes;

// An intermediate node: its /Kids array and what has been read of it.
class PageTreeKids {
public:
    struct Kid {
        // Empty when the kid does not resolve to a dictionary.
        std::shared_ptr<CosDictionary> node;
        bool leaf = false;
        // The kid's own kids once a walk has entered it (intermediate kids only).
        PageTreeKids* kids = nullptr;
        bool kidsKnown = false;
        // None while not read, then the usable /Count or -1.
        std::optional<std::int64_t> count;
    };

    PageTreeKids(std::shared_ptr<CosDictionary> node, std::shared_ptr<CosArray> array)
        : node_(std::move(node)), array_(std::move(array))
    {
    }

    [[nodiscard]] std::size_t size() const { return array_->size(); }
    // Resolves the kids up to `index` on first use.
    [[nodiscard]] Kid& at(PageTreeNodes& nodes, std::size_t index);
    // /Count of the intermediate kid at `index` when it resolves to an integer of at least 0.
    [[nodiscard]] std::optional<std::int64_t> countAt(PageTreeNodes& nodes, std::size_t index);
    // The kids of the intermediate kid at `index`; none when its /Kids is not an array.
    [[nodiscard]] PageTreeKids* kidsAt(PageTreeNodes& nodes, std::size_t index);
    // The node's own inheritable attributes where they have the right kind; read on first use.
    [[nodiscard]] const Inherited& own(PageTreeNodes& nodes);

private:
    std::shared_ptr<CosDictionary> node_;
    std::shared_ptr<CosArray> array_;
    std::optional<Inherited> own_;
    std::vector<Kid> resolved_;
};

class PageTreeNodes {
public:
    explicit PageTreeNodes(CosDocument& cos) : cos_(cos) { }

    [[nodiscard]] CosDocument& cos() const { return cos_; }
    // A node is a page when it says so or when it has nothing below it, as readers do with a Pages
    // node that lacks /Kids.
    [[nodiscard]] bool isLeaf(const CosDictionary& node) const;
    // The kids of an intermediate node; none when its /Kids is not an array. One instance per
    // node, however often it is reached.
    [[nodiscard]] PageTreeKids* kidsOf(const std::shared_ptr<CosDictionary>& node);

private:
    CosDocument& cos_;
    // By node identity; the node itself is held by its kids list (or, without one, by the document).
    std::unordered_map<const CosDictionary*, std::optional<PageTreeKids>> entries_;
};

// The shape of a page tree as the walk over all its leaves found it.
struct PageTreeShape {
    struct Node {
        PageTreeKids* kids;
        // Index of the parent node, -1 for the root.
        std::int64_t parent;
        std::optional<Inherited> inherited;
    };
    // No node reached twice and every /Count of a kid equal to the leaves below it.
    bool plain = true;
    // The intermediate nodes in the order the walk entered them.
    std::vector<Node> nodes;
    // For each leaf in order, the index of the node above it (-1 when the root is the leaf).
    std::vector<std::int64_t> nodeOfLeaf;

    // What the leaves below a node inherit.
    [[nodiscard]] Inherited inheritedOf(PageTreeNodes& tree, std::int64_t node);
};

} // namespace pdf::detail
