#pragma once

// Deep copies of object graphs that no longer refer to a document: out of a source document (for
// vector snapshots) and of a detached value again (for each paste). Each object is copied once per
// copy, however often it is reached, so a graph that shares objects stays the size of the source
// instead of growing with the number of paths through it. The walk keeps its path in a vector, so
// graphs as deep as a file allows cost heap, not stack.

#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_object.h"

namespace pdf::detail {

struct DetachedCopyRules {
    // Resolves a reference to the object to copy; empty: references are kept as they are.
    std::function<CosObjectPtr(const CosReference&)> resolve;
    // The payload of a copied stream.
    std::function<Bytes(const CosStream&)> payload;
    // Page and Pages dictionaries become null, so the page tree is never pulled in.
    bool dropPageTree = false;
    // /Length is rewritten last from the payload instead of being copied.
    bool rewriteLength = false;
};

class DetachedCopier {
public:
    explicit DetachedCopier(DetachedCopyRules rules) : rules_(std::move(rules)) { }

    // A copy of the value; an object reached again while it is being copied (a cycle) is null.
    [[nodiscard]] CosObjectPtr copy(const CosObjectPtr& value);

private:
    DetachedCopyRules rules_;
    // Source object -> its copy; sources are kept alive by the owner of what is being copied.
    std::unordered_map<const CosObject*, CosObjectPtr> copies_;
};

// A stream's payload as a copy into another file carries it: the stored bytes, or in an encrypted
// file the decrypted bytes still in the stream's own filters.
[[nodiscard]] CosBytes storedPayload(CosDocument& document, const CosStream& stream);

// The copier of vector snapshots: references resolved in `document`, streams with their stored
// payload (in an encrypted file decrypted but still encoded), page-tree dictionaries dropped.
[[nodiscard]] DetachedCopier snapshotCopier(CosDocument& document);

// A structural copy of a detached value: every container and string new, bytes copied.
[[nodiscard]] CosObjectPtr copyDetached(const CosObjectPtr& value);

// Calls `hoist(container)` for every stream inside `root`, and for every other container reached
// more than once, children before their parents, and replaces each entry holding it by the
// reference `hoist` returns. `root` itself is not hoisted.
void hoistStreams(const CosObjectPtr& root, const std::function<CosReference(CosObjectPtr)>& hoist);

} // namespace pdf::detail
