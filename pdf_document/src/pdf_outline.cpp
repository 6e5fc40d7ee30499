/*
 * Reads the outline of a document into a tree of items and gives the editor its tools for changing
 * one. Reading and recounting walk the tree with a stack of levels on the heap and remember the
 * items they have entered. On the editor's side ensureOutlineRoot supplies the root,
 * outlineChildren lists a level, relinkOutlineChildren writes its links, and recountOutline
 * derives the counts from those links, so it has to run last. Changed items are staged under their
 * existing object numbers.
 */
#include "pdf_document/pdf_outline.h"

#include <unordered_set>

#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_editor.h"

namespace pdf {

namespace {

std::optional<std::int64_t> outlineInteger(CosDocument& cos, const CosObjectPtr& value)
{
    const auto* integer = cos.resolve(value)->as<CosInteger>();
    return integer != nullptr ? std::optional(integer->value()) : std::nullopt;
}

PdfOutlineItem readOutlineItem(PdfDocument& document, const CosDictionary& dictionary)
{
    CosDocument& cos = document.cos();
    PdfOutlineItem item;
    if (const auto* title = cos.resolve(dictionary.get("Title"))->as<CosString>()) {
        item.title = title->text();
    }
    // /Dest takes precedence over /A, and of the actions only GoTo yields a destination.
    if (dictionary.containsKey("Dest")) {
        item.destination = PdfDestination::parse(document, dictionary.get("Dest"));
    } else if (const auto action = cosCast<CosDictionary>(cos.resolve(dictionary.get("A")))) {
        const auto* kind = cos.resolve(action->get("S"))->as<CosName>();
        if (kind != nullptr && kind->value() == "GoTo") {
            item.destination = PdfDestination::parse(document, action->get("D"));
        }
    }
    // Kept with its sign, which tells open from closed.
    item.count = outlineInteger(cos, dictionary.get("Count"));
    item.flags = outlineInteger(cos, dictionary.get("F"));
    // Fewer than three components give no color; one that is not a number stays 0, and further
    // ones are ignored.
    if (const auto color = cosCast<CosArray>(cos.resolve(dictionary.get("C"))); color && color->size() >= 3) {
        std::array<double, 3> components {};
        for (std::size_t i = 0; i < 3; ++i) {
            const CosObjectPtr component = cos.resolve(color->at(i));
            if (const auto* integer = component->as<CosInteger>()) {
                components[i] = static_cast<double>(integer->value());
            } else if (const auto* real = component->as<CosReal>()) {
                components[i] = real->value();
            }
        }
        item.color = components;
    }
    return item;
}

} // namespace

bool PdfOutline::hasItems(PdfDocument& document)
{
    CosDocument& cos = document.cos();
    const auto root = cosCast<CosDictionary>(cos.resolve(document.catalog()->get("Outlines")));
    // Looks only at the first link, so the items themselves are not read.
    return root && cosCast<CosDictionary>(cos.resolve(root->get("First")));
}

PdfOutline PdfOutline::of(PdfDocument& document)
{
    CosDocument& cos = document.cos();
    PdfOutline outline;
    const auto root = cosCast<CosDictionary>(cos.resolve(document.catalog()->get("Outlines")));
    if (!root) {
        return outline;
    }
    // One chain being read per level: the items read so far and the next link. The levels are kept
    // on the heap, so an outline nested as deep as the file allows costs no stack.
    struct Chain {
        std::vector<PdfOutlineItem> items;
        CosObjectPtr next;
    };
    std::vector<Chain> chains { { {}, root->get("First") } };
    std::unordered_set<const CosDictionary*> visited;
    while (true) {
        Chain& top = chains.back();
        const auto dictionary = cosCast<CosDictionary>(cos.resolve(top.next));
        // Each dictionary is read once. A link back to an earlier item ends its level just as a
        // missing link does.
        if (dictionary && visited.insert(dictionary.get()).second) {
            top.items.push_back(readOutlineItem(document, *dictionary));
            // Set before the push, after which `top` may no longer be valid.
            top.next = dictionary->get("Next");
            chains.push_back({ {}, dictionary->get("First") });
            continue;
        }
        std::vector<PdfOutlineItem> finished = std::move(top.items);
        chains.pop_back();
        if (chains.empty()) {
            outline.items_ = std::move(finished);
            return outline;
        }
        // The finished level belongs to the item read last on the level above, as each item's
        // children are read right after it.
        chains.back().items.back().children = std::move(finished);
    }
}

// Returns a reference to the outline root and creates the root if there is none. A root stored
// directly in the catalog is made an indirect object, because the items' /Parent has to refer to
// it.
CosReference PdfEditor::ensureOutlineRoot()
{
    const auto catalog = document_->catalog();
    const CosObjectPtr stored = catalog->get("Outlines");
    const auto existing = cosCast<CosDictionary>(document_->cos().resolve(stored));
    if (existing && stored->is<CosReference>()) {
        return stored->to<CosReference>();
    }
    std::shared_ptr<CosDictionary> root = existing;
    if (!root) {
        root = std::make_shared<CosDictionary>();
        root->set("Type", std::make_shared<CosName>("Outlines"));
        root->set("Count", std::make_shared<CosInteger>(0));
    }
    const CosReference reference = addObject(root);
    catalog->set("Outlines", std::make_shared<CosReference>(reference));
    updater_.markChanged(catalog);
    return reference;
}

// Resolves a reference or direct object to the item's dictionary; anything else throws.
std::shared_ptr<CosDictionary> PdfEditor::outlineDict(const CosObjectPtr& item)
{
    auto dictionary = cosCast<CosDictionary>(document_->cos().resolve(item));
    if (!dictionary) {
        throw ArgumentError("item", "is not an outline item", item ? item->toString() : "null");
    }
    return dictionary;
}

// Follows /First and then /Next in the current state of the document. The list ends at the first
// link that is not a reference and at an object number already seen, so a circular chain gives
// each item once.
std::vector<CosReference> PdfEditor::outlineChildren(const CosObjectPtr& item)
{
    std::vector<CosReference> children;
    std::unordered_set<std::int64_t> seen;
    CosObjectPtr entry = outlineDict(item)->get("First");
    while (entry && entry->is<CosReference>()) {
        const auto& reference = entry->to<CosReference>();
        if (!seen.insert(reference.objectNumber()).second) {
            break;
        }
        children.push_back(reference);
        const auto child = cosCast<CosDictionary>(document_->cos().resolveRef(reference));
        if (!child) {
            break;
        }
        entry = child->get("Next");
    }
    return children;
}

// Writes the links of one level entirely from the given list, whose order becomes the order of the
// items. Old /Prev and /Next entries at the ends are removed, as they would still lead to former
// neighbours. /Count is left alone, so recountOutline has to follow.
void PdfEditor::relinkOutlineChildren(const CosReference& parent, const std::vector<CosReference>& children)
{
    const auto parentDictionary = outlineDict(std::make_shared<CosReference>(parent));
    if (children.empty()) {
        parentDictionary->remove("First");
        parentDictionary->remove("Last");
    } else {
        parentDictionary->set("First", std::make_shared<CosReference>(children.front()));
        parentDictionary->set("Last", std::make_shared<CosReference>(children.back()));
    }
    stageOutline(parent, parentDictionary);
    for (std::size_t i = 0; i < children.size(); ++i) {
        const auto child = outlineDict(std::make_shared<CosReference>(children[i]));
        child->set("Parent", std::make_shared<CosReference>(parent));
        if (i == 0) {
            child->remove("Prev");
        } else {
            child->set("Prev", std::make_shared<CosReference>(children[i - 1]));
        }
        if (i + 1 == children.size()) {
            child->remove("Next");
        } else {
            child->set("Next", std::make_shared<CosReference>(children[i + 1]));
        }
        stageOutline(children[i], child);
    }
}

// Replacing under the same number keeps all references to the item valid.
void PdfEditor::stageOutline(const CosReference& item, const std::shared_ptr<CosDictionary>& dictionary)
{
    updater_.replaceObject(item.objectNumber(), dictionary);
}

bool PdfEditor::outlineIsOpen(const CosReference& item, const CosDictionary& dictionary) const
{
    // A recorded state wins over /Count, since an imported item has no count until the recount.
    if (const auto state = outlineOpenStates_.find(item.objectNumber()); state != outlineOpenStates_.end()) {
        return state->second;
    }
    const auto count = dictionary.getAs<CosInteger>("Count");
    return !count || count->value() >= 0;
}

// Sets /Count bottom up: an item counts itself plus, if open, its visible descendants. With open A
// holding B and C, and closed D holding E, A gets 2, D gets -1 and the root (1 + 2) + (1 + 0) = 4.
void PdfEditor::recountOutline(const CosReference& root)
{
    // One item being recounted: its children, the next one to count, and the visible sum so far.
    // Kept on the heap, and each item is entered once, so neither depth nor cycles of the input
    // reach the stack.
    struct Level {
        CosReference item;
        std::shared_ptr<CosDictionary> dictionary;
        std::vector<CosReference> children;
        std::size_t next = 0;
        std::int64_t visible = 0;
    };
    std::unordered_set<std::int64_t> entered { root.objectNumber() };
    const auto enter = [&](const CosReference& item) {
        return Level { item, outlineDict(std::make_shared<CosReference>(item)), outlineChildren(std::make_shared<CosReference>(item)) };
    };
    std::vector<Level> levels { enter(root) };
    while (true) {
        Level& top = levels.back();
        if (top.next < top.children.size()) {
            // The child is copied and the index advanced before the push, which can invalidate
            // `top`.
            const CosReference child = top.children[top.next++];
            if (entered.insert(child.objectNumber()).second) {
                levels.push_back(enter(child));
            } else {
                // An item entered before still counts as one line but is not descended into again.
                top.visible += 1;
            }
            continue;
        }
        Level done = std::move(levels.back());
        levels.pop_back();
        if (levels.empty()) {
            // The root's count has no sign and stays, also at 0.
            done.dictionary->set("Count", std::make_shared<CosInteger>(done.visible));
            stageOutline(done.item, done.dictionary);
            return;
        }
        if (done.children.empty()) {
            done.dictionary->remove("Count");
        } else {
            const bool open = outlineIsOpen(done.item, *done.dictionary);
            // A closed item stores the number negated: it would show that many lines if opened.
            done.dictionary->set("Count", std::make_shared<CosInteger>(open ? done.visible : -done.visible));
        }
        stageOutline(done.item, done.dictionary);
        // Read after the recount: a child without children has no /Count and counts as open.
        levels.back().visible += 1 + (outlineIsOpen(done.item, *done.dictionary) ? done.visible : 0);
    }
}

} // namespace pdf
