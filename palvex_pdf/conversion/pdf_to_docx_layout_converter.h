#pragma once

#include "palvex_pdf/conversion/pdf_word_layout.h"
#include "palvex_pdf/core/secure_bytes.h"

#include <QCoroTask>

#include <functional>
#include <vector>

namespace app {

// Reads every page of a PDF held in memory into the Word page model: its size, its text as
// positioned lines of styled runs, and a PNG of its artwork without the text. It refuses rather
// than approximates: text the layout cannot place where the PDF shows it fails the whole reading.
//
// Failures: FormatException for damaged or over-limit content; UnsupportedError for content the
// layout cannot represent (among them "The PDF contains no extractable editable text"); StateError
// "The Word conversion was cancelled" once `canContinue` says no, and StateError for a document the
// PDF engines cannot open or prepare.
class PdfToDocxLayoutConverter {
public:
    static constexpr std::size_t kMaxSourceBytes = 67'108'864;
    static constexpr std::int64_t kMaxPages = 128;

    // Works on its own copy of `sourceBytes`, taken before the first suspension. `canContinue`
    // is asked before the document opens, before each page, before each picture's encoding and
    // after the last page; absent means never cancelled. Pages come one after another: each is
    // read and drawn in a background worker, its picture encoded in another.
    [[nodiscard]] static QCoro::Task<std::vector<PdfWordLayoutPage>> extract(const SecureBytes& sourceBytes,
                                                                            std::function<bool()> canContinue = {});

    // The pixel size of a page's picture: at most 12 million pixels, 7,000 a side and 240 per inch.
    [[nodiscard]] static QSize backgroundPixels(double width, double height);
};

} // namespace app
