/*
 * Copies graphs of PDF objects so that the result shares no container with its source, and turns
 * streams and shared containers inside a graph into references. Both walks use an explicit stack
 * instead of recursion, so deep nesting does not exhaust the call stack. The copier's rules decide
 * whether references are followed, where stream bytes come from, and whether page tree nodes and
 * stored lengths are carried over. Finished copies are remembered by source address, which keeps
 * sharing intact, also across several calls on one copier. Hoisting, by contrast, changes the
 * graph it is given.
 */
#include "detached_copy.h"

#include <optional>
#include <string>
#include <vector>

namespace pdf::detail {
namespace {

// The kinds of object that can hold children; the walks below treat everything else as a leaf.
bool isContainer(const CosObject& object)
{
    return object.is<CosDictionary>() || object.is<CosArray>() || object.is<CosStream>();
}

// The entries of a container as stored: a dictionary's, a stream dictionary's, or none.
const CosDictionary* entriesOf(const CosObject& object)
{
    if (const auto* dictionary = object.as<CosDictionary>()) {
        return dictionary;
    }
    if (const auto* stream = object.as<CosStream>()) {
        return stream->dictionary().get();
    }
    return nullptr;
}

} // namespace

CosObjectPtr DetachedCopier::copy(const CosObjectPtr& root)
{
    // A container being copied: its source, the container it is filling, the next child.
    struct Frame {
        CosObjectPtr source;
        std::shared_ptr<CosDictionary> dictionary;
        std::shared_ptr<CosArray> array;
        std::size_t next = 0;
        // Where the finished copy goes in the parent frame: the key, or the end of the array.
        std::string key;
    };
    std::vector<Frame> path;
    // Holds the sources of the frames in path, for quick lookup; the two must be changed together.
    std::unordered_set<const CosObject*> onPath;
    CosObjectPtr result;

    // The copy of a child, or nothing when a frame was pushed for it.
    const auto enter = [&](const CosObjectPtr& stored, std::string key) -> std::optional<CosObjectPtr> {
        CosObjectPtr value = stored ? stored : CosNull::instance();
        // Without a resolve rule a reference is no container and is handed back as it is further
        // down.
        if (const auto* reference = value->as<CosReference>(); reference && rules_.resolve) {
            value = rules_.resolve(*reference);
        }
        if (const auto* text = value->as<CosString>()) {
            // A string gets an object of its own, whereas other leaves are shared with the source.
            return std::make_shared<CosString>(text->bytes(), text->isHex());
        }
        if (!isContainer(*value)) {
            return value;
        }
        // Otherwise an annotation or similar entry naming its page would pull in that page and,
        // through Parent, the whole page tree. The test applies to the root as well.
        if (rules_.dropPageTree) {
            if (const auto* dictionary = value->as<CosDictionary>()) {
                const auto type = dictionary->typeName();
                if (type == "Page" || type == "Pages") {
                    return CosNull::instance();
                }
            }
        }
        // The object is its own ancestor here, and its copy is not finished, so the cycle is cut
        // with a null.
        if (onPath.contains(value.get())) {
            return CosNull::instance();
        }
        // An object reached by a second way gets the copy already made, so two entries that shared
        // a source share a copy.
        if (const auto done = copies_.find(value.get()); done != copies_.end()) {
            return done->second;
        }
        Frame frame { value, nullptr, nullptr, 0, std::move(key) };
        if (value->is<CosArray>()) {
            frame.array = std::make_shared<CosArray>();
        } else {
            frame.dictionary = std::make_shared<CosDictionary>();
        }
        onPath.insert(value.get());
        path.push_back(std::move(frame));
        // Nothing is returned because the copy does not exist yet; the main loop places it once
        // the new frame has run out of children.
        return std::nullopt;
    };
    // Puts a finished child into the container on top of the path, or makes it the result.
    const auto place = [&](CosObjectPtr copy, const std::string& key) {
        if (path.empty()) {
            result = std::move(copy);
        } else if (path.back().array) {
            path.back().array->add(std::move(copy));
        } else {
            path.back().dictionary->set(key, std::move(copy));
        }
    };

    if (auto immediate = enter(root, {})) {
        return *immediate;
    }
    while (!path.empty()) {
        // This reference may dangle once enter has pushed a frame and the vector has grown, so it
        // is not used after that call in the same round.
        Frame& top = path.back();
        const auto* entries = entriesOf(*top.source);
        const auto* items = top.source->as<CosArray>();
        const std::size_t size = items != nullptr ? items->size() : entries->size();
        if (top.next < size) {
            const std::size_t i = top.next++;
            std::string key = items != nullptr ? std::string() : entries->entries()[i].key;
            // The old length, possibly a reference, is skipped here and set below from the size of
            // the payload actually stored.
            if (rules_.rewriteLength && top.source->is<CosStream>() && key == "Length") {
                continue;
            }
            const CosObjectPtr& child = items != nullptr ? items->at(i) : entries->entries()[i].value;
            if (auto immediate = enter(child, key)) {
                place(std::move(*immediate), key);
            }
            continue;
        }
        // The frame is removed before place runs, since place adds to the container on top of the
        // path, which must by then be the parent.
        Frame finished = std::move(path.back());
        path.pop_back();
        onPath.erase(finished.source.get());
        CosObjectPtr copy;
        if (const auto* stream = finished.source->as<CosStream>()) {
            // Called for each stream without a test, so a payload rule is required, unlike the
            // resolve rule.
            Bytes payload = rules_.payload(*stream);
            if (rules_.rewriteLength) {
                finished.dictionary->set("Length", std::make_shared<CosInteger>(static_cast<std::int64_t>(payload.size())));
            }
            copy = std::make_shared<CosStream>(finished.dictionary, std::move(payload));
        } else if (finished.array) {
            copy = finished.array;
        } else {
            copy = finished.dictionary;
        }
        copies_[finished.source.get()] = copy;
        place(std::move(copy), finished.key);
    }
    return result;
}

CosBytes storedPayload(CosDocument& document, const CosStream& stream)
{
    if (!document.securityHandler()) {
        return stream.data();
    }
    // Decrypted, but still in the stream's own filters.
    std::optional<std::string> firstFilter;
    // Filter may be a name or an array of names, either one behind a reference. The first name
    // matters because PDF lists filters in decoding order.
    const CosObjectPtr filter = document.resolve(stream.dictionary()->get("Filter"));
    if (const auto* name = filter->as<CosName>()) {
        firstFilter = name->value();
    } else if (const auto* names = filter->as<CosArray>(); names && !names->empty()) {
        if (const auto* first = document.resolve(names->at(0))->as<CosName>()) {
            firstFilter = first->value();
        }
    }
    return document.decodeStreamUncached(stream, firstFilter).bytes;
}

DetachedCopier snapshotCopier(CosDocument& document)
{
    // Both lambdas hold the document by reference, so it must outlive the copier. The length is
    // rewritten because decrypted bytes can be fewer than the stored ones.
    DetachedCopyRules rules;
    rules.resolve = [&document](const CosReference& reference) { return document.resolve(std::make_shared<CosReference>(reference)); };
    rules.payload = [&document](const CosStream& stream) { return storedPayload(document, stream).toVector(); };
    rules.dropPageTree = true;
    rules.rewriteLength = true;
    return DetachedCopier(std::move(rules));
}

// With no resolve rule, references stay references into the original document. The bytes are taken
// unchanged, so the stored length is kept too.
CosObjectPtr copyDetached(const CosObjectPtr& value)
{
    DetachedCopyRules rules;
    rules.payload = [](const CosStream& stream) { return stream.data().toVector(); };
    return DetachedCopier(std::move(rules)).copy(value);
}

// Works in place. The callback receives each stream and each container held by more than one
// entry, after the contents of that container are settled, and the reference it returns takes the
// container's place. The root itself is not handed over.
void hoistStreams(const CosObjectPtr& root, const std::function<CosReference(CosObjectPtr)>& hoist)
{
    if (!root || !isContainer(*root)) {
        return;
    }
    // How many entries hold each container: one reached twice is written once, as an object.
    std::unordered_map<const CosObject*, int> holders;
    std::vector<const CosObject*> pending { root.get() };
    std::unordered_set<const CosObject*> counted { root.get() };
    const auto children = [](const CosObject& container) {
        std::vector<CosObjectPtr> out;
        if (const auto* array = container.as<CosArray>()) {
            out = array->items();
        } else {
            for (const auto& entry : *entriesOf(container)) {
                out.push_back(entry.value);
            }
        }
        return out;
    };
    while (!pending.empty()) {
        const CosObject* container = pending.back();
        pending.pop_back();
        for (const CosObjectPtr& child : children(*container)) {
            // The increment comes first so that each holding entry counts, even two in the same
            // array, while the later tests let a container be expanded only once.
            if (child && isContainer(*child) && ++holders[child.get()] == 1 && counted.insert(child.get()).second) {
                pending.push_back(child.get());
            }
        }
    }

    // Children before parents: each container's entries are replaced once all its children are
    // settled, and then the container itself is settled.
    struct Step {
        CosObjectPtr container;
        bool expanded = false;
    };
    std::unordered_map<const CosObject*, CosObjectPtr> settled;
    std::vector<Step> stack { { root, false } };
    while (!stack.empty()) {
        Step& step = stack.back();
        if (!step.expanded) {
            // A step is seen twice: first to push its children, then to settle it. The flag is set
            // before pushing because a push may move the steps and invalidate the reference.
            step.expanded = true;
            const auto kids = children(*step.container);
            // Pushed in reverse so that children are popped, and hoisted, in stored order.
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
                if (*it && isContainer(**it) && !settled.contains(it->get())) {
                    stack.push_back({ *it, false });
                }
            }
            continue;
        }
        const CosObjectPtr container = step.container;
        stack.pop_back();
        // Two parents may both have pushed this container before it was settled; skipping the
        // second visit keeps it from being hoisted twice.
        if (settled.contains(container.get())) {
            continue;
        }
        const auto replace = [&settled](CosObjectPtr& value) {
            if (const auto it = value ? settled.find(value.get()) : settled.end(); it != settled.end()) {
                value = it->second;
            }
        };
        if (auto* array = container->as<CosArray>()) {
            for (CosObjectPtr& item : array->items()) {
                replace(item);
            }
        } else {
            CosDictionary& dictionary = container->is<CosStream>() ? *container->as<CosStream>()->dictionary() : *container->as<CosDictionary>();
            // Iterates over a copy of the entries, since set changes the dictionary while the loop
            // runs.
            for (const auto& entry : std::vector<CosDictionaryEntry>(dictionary.entries())) {
                CosObjectPtr value = entry.value;
                replace(value);
                if (value != entry.value) {
                    dictionary.set(entry.key, std::move(value));
                }
            }
        }
        const bool hoisted = container != root && (container->is<CosStream>() || holders[container.get()] > 1);
        // A container that is not hoisted maps to itself, so replacing it in its parent changes
        // nothing.
        settled[container.get()] = hoisted ? std::make_shared<CosReference>(hoist(container)) : container;
    }
}

} // namespace pdf::detail
