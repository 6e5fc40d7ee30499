#pragma once

// The outline (bookmarks) of a document as read at one moment: the chains of item dictionaries
// under the catalogue's /Outlines (ISO 32000-1, 12.3.3). Broken chains end silently; no item is
// read twice.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf_document/pdf_destination.h"

namespace pdf {

class PdfDocument;

struct PdfOutlineItem {
    // /Title when it is a string.
    std::optional<std::string> title;
    // From /Dest, else from the /D of a /GoTo action under /A.
    std::optional<PdfDestination> destination;
    // /Count and /F when they are integers.
    std::optional<std::int64_t> count;
    std::optional<std::int64_t> flags;
    // /C when it is an array of at least three entries; an entry that is no number reads 0.
    std::optional<std::array<double, 3>> color;
    std::vector<PdfOutlineItem> children;
};

class PdfOutline {
public:
    [[nodiscard]] static PdfOutline of(PdfDocument& document);
    // Whether of(document) has a first item, without reading the outline: the root's /First
    // resolves to a dictionary.
    [[nodiscard]] static bool hasItems(PdfDocument& document);

    [[nodiscard]] bool isEmpty() const { return items_.empty(); }
    [[nodiscard]] const std::vector<PdfOutlineItem>& items() const { return items_; }

private:
    std::vector<PdfOutlineItem> items_;
};

} // namespace pdf
