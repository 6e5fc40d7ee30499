#pragma once

// Walks a name tree (ISO 32000-1, 7.9.6): depth first in the order of /Kids, a node's own pairs
// before those of its kids, on a heap stack, each node once. Pairs whose key does not resolve to a
// string are skipped, as is an odd last element; values are handed over as stored. A visitor that
// returns a bool ends the walk by returning false.

#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_object.h"

namespace pdf::detail {

template <class Visit> void forEachNameTreeEntry(CosDocument& cos, const CosObjectPtr& root, Visit&& visit)
{
    std::vector<CosObjectPtr> pending { root };
    std::unordered_set<const CosDictionary*> walked;
    while (!pending.empty()) {
        const auto node = cosCast<CosDictionary>(cos.resolve(pending.back()));
        pending.pop_back();
        if (!node || !walked.insert(node.get()).second) {
            continue;
        }
        if (const auto pairs = cosCast<CosArray>(cos.resolve(node->get("Names")))) {
            for (std::size_t i = 0; i + 1 < pairs->size(); i += 2) {
                if (const auto* key = cos.resolve(pairs->at(i))->as<CosString>()) {
                    if constexpr (std::is_same_v<std::invoke_result_t<Visit, const std::string&, const CosObjectPtr&>, bool>) {
                        if (!visit(key->text(), pairs->at(i + 1))) {
                            return;
                        }
                    } else {
                        visit(key->text(), pairs->at(i + 1));
                    }
                }
            }
        }
        if (const auto kids = cosCast<CosArray>(cos.resolve(node->get("Kids")))) {
            pending.insert(pending.end(), kids->items().rbegin(), kids->items().rend());
        }
    }
}

} // namespace pdf::detail
