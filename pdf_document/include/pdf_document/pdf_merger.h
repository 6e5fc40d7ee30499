#pragma once

// Joining whole PDF files: the pages of every further file are appended to the first, with their
// form fields, named destinations, optional content and outline. The first file's bytes stay in
// front, followed by one incremental update (ISO 32000-1, 7.5.6).

#include <vector>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_incremental_updater.h"

namespace pdf {

class PdfMerger {
public:
    PdfMerger() = delete;

    // Every input is opened before anything is edited, so a file that cannot be opened fails the
    // merge before work is done. Without anything appended, a copy of the first input.
    [[nodiscard]] static Bytes merge(const std::vector<CosBytes>& pdfs);
    // The inputs are read in place for the length of the call.
    [[nodiscard]] static Bytes merge(const std::vector<Bytes>& pdfs);
    // The file `merge` returns, handed to `sink` in pieces as it is written, never whole in memory.
    static void mergeTo(const std::vector<CosBytes>& pdfs, const CosByteSink& sink);
};

} // namespace pdf
