/*
 * Follows references through the resolver to a direct value, giving the null object for an empty
 * result and throwing when the lookup limit is spent.
 */
#include "pdf_cos/cos_reference_chain.h"

#include "pdf_cos/cos_exceptions.h"

namespace pdf {

CosObjectPtr followReferences(CosObjectPtr value, const CosResolver& resolve)
{
    int lookups = 0;
    while (value && value->is<CosReference>()) {
        if (lookups == kMaxReferenceLookups) {
            throw CosParseException("reference cycle");
        }
        ++lookups;
        value = resolve(*value->as<CosReference>());
    }
    return value ? value : CosNull::instance();
}

} // namespace pdf
