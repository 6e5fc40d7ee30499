#pragma once

// The records the viewer adapter hands to the reader and the vault editor: the view to restore
// after a reload, a tap on a page, and the rectangles a highlight annotation covers.
//
// Points are PDF points in the page's unrotated frame, measured from the lower-left corner of its
// crop box, y upwards; the services that write into the page add the crop box's origin.

#include <vector>

namespace app {

struct PdfReaderViewState {
    // 1-based.
    int pageNumber = 1;
    // The viewer's scale: 1.0 shows one PDF point per logical pixel.
    double zoom = 1.0;

    friend bool operator==(const PdfReaderViewState&, const PdfReaderViewState&) = default;
};

struct PdfPageTap {
    // Zero-based.
    int pageIndex = 0;
    double x = 0;
    double y = 0;
    // The page's size before its /Rotate is applied.
    double pageWidth = 0;
    double pageHeight = 0;
    // The tap lay on a character of the page's text, selected or not.
    bool onText = false;

    friend bool operator==(const PdfPageTap&, const PdfPageTap&) = default;
};

// Always right > left and top > bottom when made by the viewer.
struct PdfMarkRect {
    double left = 0;
    double bottom = 0;
    double right = 0;
    double top = 0;

    [[nodiscard]] bool hasArea() const { return right > left && top > bottom; }
    friend bool operator==(const PdfMarkRect&, const PdfMarkRect&) = default;
};

struct PdfHighlightTarget {
    // Zero-based.
    int pageIndex = 0;
    // Never empty when made by the viewer.
    std::vector<PdfMarkRect> rects;

    friend bool operator==(const PdfHighlightTarget&, const PdfHighlightTarget&) = default;
};

} // namespace app
