#pragma once

// Following references one lookup at a time, with the one limit every caller shares.

#include <functional>

#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_object.h"

namespace pdf {

// The single-step lookup of a reference (the document's `_resolveRef`), handed to parsers and to
// the filter chain.
using CosResolver = std::function<CosObjectPtr(const CosReference&)>;

// A chain of this many references in a row still resolves; one more lookup is "reference cycle".
// The limit counts lookups, not the references' objects: `1 0 R` -> `2 0 R` -> << >> is 2 lookups.
inline constexpr int kMaxReferenceLookups = 1001;

// Replaces `value` by its lookup while it is a reference; an absent value gives the shared null.
// Needing lookup number kMaxReferenceLookups + 1 is CosParseException "reference cycle".
// `lookup` is a CosResolver or any callable of the same shape.
template <class Lookup> CosObjectPtr followReferences(CosObjectPtr value, const Lookup& lookup)
{
    int lookups = 0;
    while (value && value->is<CosReference>()) {
        if (lookups == kMaxReferenceLookups) {
            throw CosParseException("reference cycle");
        }
        ++lookups;
        value = lookup(*value->as<CosReference>());
    }
    return value ? value : CosNull::instance();
}

} // namespace pdf
