#pragma once

// A copy of a document in memory whose pages draw no text, for rendering a page's artwork behind
// text placed again elsewhere. Exactly the text the text page reads goes: every show operation
// (Tj, TJ, ' and ") of each page's content and of the form XObjects its resources reach. What
// else draws text stays: annotation appearances, pattern cells, Type3 glyph procedures, soft
// masks. Everything other than the show operations keeps its original bytes, so no number of the
// artwork is written again.

#include <cstddef>

#include "pdf_cos/cos_bytes.h"

namespace pdf {

struct PdfTextStripResult {
    // The source bytes followed by one update section.
    Bytes bytes;
    // Show operations cut out, over the pages and every form changed.
    std::size_t removedOperations = 0;
    // Forms given a text-free copy.
    std::size_t clonedForms = 0;
};

class PdfTextStripper {
public:
    // Form XObjects reached through resources, nested deeper than this, are replaced by empty ones.
    static constexpr int kMaxFormDepth = 24;

    // Opens the bytes (the object layer's failures pass unchanged) and writes every page again
    // without text. A page's content becomes one new stream; a form that shows text (itself or
    // through the forms it names) is replaced, in the page's own copy of its resources, by a copy
    // without it, made once and shared by every page that names it, so annotations and anything
    // else naming the original keep it. Content that stops parsing is kept up to its last complete
    // operation. A form reached again through its own resources is replaced by an empty copy.
    [[nodiscard]] static PdfTextStripResult strip(CosBytes source);
};

} // namespace pdf
