#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace host {

// Whether Word is likely to lose a PDF's text: pages without a text layer (scans) or set mostly in
// very small type. Cautious: whatever cannot be read counts as a loss.
class PdfWordReadability {
public:
    PdfWordReadability() = delete;

    // True when a sample page has no text but white space, or when small characters (under 6
    // points as drawn) make a quarter or more of its text, white space included, counted in
    // UTF-16 units. True as well for a path not ending in ".pdf" (any letter case), a file that
    // cannot be read or opened, a password-locked document or one without pages. Never throws;
    // reads the file and changes nothing.
    [[nodiscard]] static bool mayLoseText(const QString& sourcePath);

    // The pages examined, zero-based, in ascending order: the first three, then the middle and the
    // last page of a document of five pages or more, or the fourth of a four-page document.
    [[nodiscard]] static std::vector<std::int64_t> samplePages(std::int64_t pageCount);
};

} // namespace host
