#pragma once

// Destinations (ISO 32000-1, 12.3.2): explicit arrays, dictionaries with /D, and names looked up
// in the catalogue's /Dests dictionary or in the /Dests name tree.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_object.h"

namespace pdf {

class PdfDocument;

// The named destinations of a document: the catalogue's /Dests dictionary first, then the /Dests
// name tree under /Names, depth first (each node once, /Limits not trusted); the first entry of a
// name wins, as a search for that name alone would find it.
class PdfNamedDestinations {
public:
    [[nodiscard]] static PdfNamedDestinations of(PdfDocument& document);

    // The value as stored, or null when no entry has the name.
    [[nodiscard]] CosObjectPtr find(const std::string& name) const;
    // Names (decoded text) and values as stored, in the order found.
    [[nodiscard]] const std::vector<std::pair<std::string, CosObjectPtr>>& entries() const { return entries_; }

private:
    void add(const std::string& name, const CosObjectPtr& value);

    std::vector<std::pair<std::string, CosObjectPtr>> entries_;
    std::unordered_map<std::string, std::size_t> indexOf_;
};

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
    // The stored value of a named destination: /Dests of the catalogue first, then its name tree,
    // from the document's destinations read once (a document with thousands of links by name
    // would otherwise walk its whole tree for each); searched for alone when they cannot be read.
    [[nodiscard]] static CosObjectPtr lookupNamed(PdfDocument& document, const std::string& name);
    // Depth first, each node once; /Limits is not trusted.
    [[nodiscard]] static CosObjectPtr searchNameTree(CosDocument& cos, const std::shared_ptr<CosDictionary>& root, const std::string& name);
};

} // namespace pdf
