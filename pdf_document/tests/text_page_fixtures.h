#pragma once

// Small one-page files for the text page and stripper tests, written as text.

#include <string>
#include <vector>

#include "document_test_support.h"

namespace pdf::testing {

// A stream object's body: `entries` and the /Length of `content`.
inline std::string streamBody(const std::string& content, const std::string& entries)
{
    return "<< " + entries + " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// Page 3 (US Letter) drawing `content` (object 4) with `resources`; `more` are objects 5 onwards.
inline TestPdfBuilder pageFile(
    const std::string& content, const std::string& resources, const std::vector<std::string>& more = {}, const std::string& pageEntries = "")
{
    std::vector<std::string> bodies = { "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources + " /Contents 4 0 R " + pageEntries + " >>",
        streamBody(content, "") };
    bodies.insert(bodies.end(), more.begin(), more.end());
    return fileOf(bodies);
}

// A page with text of every source: its own content, a logo form it draws twice and that is also
// a stamp's appearance, a free-text annotation's own appearance ("Annot"), a tiling pattern whose
// cell shows "Cell", and a Type3 font whose glyph procedure shows "Glyph". Artwork around them:
// a filled rectangle on the page, a stroked rule in the logo form.
inline TestPdfBuilder textSourcesFile()
{
    const std::string font = "<< /Font << /F1 5 0 R >> >>";
    const std::string content = "0.2 0.4 0.8 rg 50 50 200 100 re f 0 g "
                                "BT /F1 12 Tf 72 700 Td (Body ) Tj /T3 12 Tf (a) Tj ET "
                                "/Pattern cs /P1 scn 300 500 100 100 re f "
                                "q 1 0 0 1 72 600 cm /Fm1 Do Q q 1 0 0 1 72 400 cm /Fm1 Do Q";
    return pageFile(content, "<< /Font << /F1 5 0 R /T3 11 0 R >> /XObject << /Fm1 6 0 R >> /Pattern << /P1 10 0 R >> >>",
        { "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
            streamBody("BT /F1 12 Tf 0 10 Td (Logo) Tj ET 1 0 0 RG 2 w 0 5 m 90 5 l S",
                "/Type /XObject /Subtype /Form /BBox [0 0 100 30] /Resources " + font),
            "<< /Type /Annot /Subtype /Stamp /Rect [300 300 400 330] /AP << /N 6 0 R >> >>",
            "<< /Type /Annot /Subtype /FreeText /Rect [300 400 400 430] /DA (/F1 12 Tf 0 g) /AP << /N 9 0 R >> >>",
            streamBody("BT /F1 12 Tf 2 10 Td (Annot) Tj ET", "/Type /XObject /Subtype /Form /BBox [0 0 100 30] /Resources " + font),
            streamBody("BT /F1 8 Tf 0 2 Td (Cell) Tj ET",
                "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 10] /XStep 20 /YStep 10 /Resources " + font),
            "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a 12 0 R >>"
            " /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1000] /Resources "
                + font + " >>",
            streamBody("1000 0 d0 BT /F1 500 Tf 0 100 Td (Glyph) Tj ET", "") },
        "/Annots [7 0 R 8 0 R]");
}

} // namespace pdf::testing
