#pragma once

// Destinations (ISO 32000-1, 12.3.2): explicit arrays, dictionaries with /D, and names looked up
// in the catalogue's /Dests dictionary or in the /Dests name tree.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_object.h"

namespace pdf {

class PdfDocument;

struct PdfDestination {
    // Zero-based, never negative.
    std::int64_t pageIndex = 0;
    // XYZ, Fit, FitH, … or any other name found; "Fit" when missing or not a name.
    std::string fitType = "Fit";
    // The numbers after the fit name; none for an entry that is no number.
    std::vector<std::optional<double>> parameters;

    // An explicit array, a dictionary with /D, a name or string naming a destination, or a
    // reference to any of them; none when it leads to no page.
    [[nodiscard]] static std::optional<PdfDestination> parse(PdfDocument& document, const CosObjectPtr& value);

private:
    // The stored value of a named destination: /Dests of the catalogue first, then its name tree.
    [[nodiscard]] static CosObjectPtr lookupNamed(PdfDocument& document, const std::string& name);
    // Depth first, each node once; /Limits is not trusted.
    [[nodiscard]] static CosObjectPtr searchNameTree(CosDocument& cos, const std::shared_ptr<CosDictionary>& root, const std::string& name);
};

} // namespace pdf
