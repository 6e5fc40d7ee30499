#pragma once

#include "conversion/page_rendering.h"
#include "conversion/standalone_images.h"
#include "conversion/text_line.h"

#include <palvex_pdf/core/secure_bytes.h>

#include <pdf_document/pdf_rect.h>

#include <QColor>
#include <QString>

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace host {

// The Word document that reproduces each PDF page at fixed positions: every piece of text in a
// text box where it stood, every picture anchored where it was, the page's drawing as one picture
// behind the text. One Word page per PDF page, all of the first page's size.
//
// Lengths are points; rectangles are relative to the page's crop box, y upwards from its
// lower-left corner.
struct PdfToDocxAbsoluteLayout {
    PdfToDocxAbsoluteLayout() = delete;

    // One stretch of a text box in one style.
    struct Run {
        // Never empty; a line feed in it is a line break in Word.
        QString text;
        QString fontName;
        double fontSize = 0;
        QColor color;
        bool bold = false;
        bool italic = false;
    };

    struct Text {
        pdf::PdfRect bounds;
        // In text order; never empty.
        std::vector<Run> runs;
    };

    struct Image {
        pdf::PdfRect bounds;
        // Document content: wiped when the image goes.
        app::SecureBytes png;
        // Only the page's drawing lies behind the text.
        bool behindText = false;
    };

    struct Page {
        double width = 0;
        double height = 0;
        // In the order of the lines and of the pieces within them.
        std::vector<Text> texts;
        // The page's drawing first, when there is one.
        std::vector<Image> images;
    };

    // Why pages could not become a document; the description is the Spanish text the channel
    // sends.
    class LayoutError : public std::exception {
    public:
        enum class Case { noPages, invalidPage, mixedPageSizes, archiveFailure };

        explicit LayoutError(Case kind);
        [[nodiscard]] Case kind() const { return kind_; }
        [[nodiscard]] QString description() const;
        [[nodiscard]] const char* what() const noexcept override { return what_.c_str(); }

        friend bool operator==(const LayoutError& a, const LayoutError& b) { return a.kind_ == b.kind_; }

    private:
        Case kind_;
        std::string what_;
    };

    // The pages' sides may not exceed this (22 inches, Word's largest page).
    static constexpr double maxPageSide = 1584;

    // The DOCX file of the pages, built in memory. Before any other work the pages are checked in
    // order, the first failing one deciding: LayoutError noPages for none, invalidPage for a side
    // that is not finite, not positive or over maxPageSide, mixedPageSizes for a side half a point
    // or more off the first page's. The document has the first page's size and no margins; each
    // page is a paragraph starting a new Word page that anchors the page's pictures (the one behind
    // the text first) and then its text boxes. Pictures without bytes or area and texts without
    // area or characters are left out and take no number. LayoutError archiveFailure when the
    // package cannot be made.
    [[nodiscard]] static app::SecureBytes build(const std::vector<Page>& pages);

    // The XML of one run: "Arial" for an empty font name, the size in half-points (1 to 200
    // points), the colour as six hexadecimal digits (black when it is no colour), bold and italic,
    // and the text with each line feed a line break. Nothing for an empty run.
    [[nodiscard]] static QString runXml(const Run& run);
    // The characters XML 1.0 allows, with "&", "<", ">", '"' and "'" escaped in that order.
    [[nodiscard]] static QString xml(QStringView text);
};

// One PDF page at fixed positions: the page's drawing `overlay` (when given) behind the text over
// the whole crop box, then each picture of `images` rendered from `page` (renderImage; one that
// renders to nothing is left out), then a text box for each piece of `lines`, line after line,
// with one run for each stretch of the piece's text in one style: the family the PDF named, or
// else the font's family or name; the font's size, bold and italic; the colour or black. Text
// without a font is in the system font at 10 points. Rectangles are moved by minus the crop box's
// origin, and nothing is clipped or merged.
[[nodiscard]] PdfToDocxAbsoluteLayout::Page absolutePage(const std::vector<TextLine>& lines,
                                                         const std::vector<ImagePlacement>& images,
                                                         std::optional<app::SecureBytes> overlay, const PageRendering& page,
                                                         const pdf::PdfRect& crop);

} // namespace host

template <> struct std::hash<host::PdfToDocxAbsoluteLayout::LayoutError> {
    std::size_t operator()(const host::PdfToDocxAbsoluteLayout::LayoutError& error) const noexcept
    {
        return std::hash<int>{}(static_cast<int>(error.kind()));
    }
};
