#pragma once

// Signed signature fields. Operations that change what a signature covers refuse documents that
// have any; only the number of entries matters to them.

#include <vector>

namespace pdf {

class PdfDocument;

class PdfSignature {
public:
    // One entry per signature field of the form whose own /V (not inherited) is a dictionary, in
    // field order; an empty signature box does not count.
    [[nodiscard]] static std::vector<PdfSignature> of(PdfDocument& document);
};

} // namespace pdf
