#pragma once

#include "conversion/flowing_document.h"

#include <palvex_pdf/core/secure_bytes.h>

#include <QString>

#include <cstddef>
#include <optional>

namespace host {

// The DOCX file of a flowing document, built in memory: the WordprocessingML of its paragraphs on
// pages of the first PDF page's size without margins, then the pictures put in and the one font
// family the PDF used written back where the text had to fall back to Arial.
struct FlowingDocxPackage {
    FlowingDocxPackage() = delete;

    // The three parts the finishing edits.
    struct Parts {
        QString document;
        QString relationships;
        QString contentTypes;
    };

    // The package. Each drawing stands where its picture was placed in the document; the numbers
    // of pictures and page drawings are their places in the document's lists. The pictures'
    // relationships, files and content type are added (finish) only when there is a picture, a
    // page drawing or a family to restore. PdfToDocxConverter::ConversionError imagePackagingFailed
    // when the package cannot be made.
    [[nodiscard]] static app::SecureBytes build(const FlowingDocument& document, double pageWidth, double pageHeight,
                                                const std::optional<QString>& familyToRestore);

    // The text parts as written, before the pictures are added.
    [[nodiscard]] static Parts textParts(const FlowingDocument& document, double pageWidth, double pageHeight);
    // The finishing edits of the text parts: `familyToRestore` in place of "Arial" in the w:ascii,
    // w:hAnsi and w:cs attributes of the document part (w:eastAsia keeps it); a relationship for
    // each picture, then each page drawing, before "</Relationships>"; and the PNG default
    // content type unless the content types have one.
    static void finish(Parts& parts, std::size_t images, std::size_t overlays, const std::optional<QString>& familyToRestore);

    // The inline drawing of picture `number` and the anchored drawing (behind the text, from the
    // page's top-left corner) of page drawing `number`: sizes in EMU, at least 1.
    [[nodiscard]] static QString imageDrawingXml(std::size_t number, const EmbeddedImage& image);
    [[nodiscard]] static QString vectorDrawingXml(std::size_t number, const EmbeddedVectorOverlay& overlay);
    // "pdf-image-" / "pdf-vector-" + the number + ".png".
    [[nodiscard]] static QString imageFileName(std::size_t number);
    [[nodiscard]] static QString vectorFileName(std::size_t number);
    // The XML of one paragraph.
    [[nodiscard]] static QString paragraphXml(const FlowingParagraph& paragraph, const FlowingDocument& document);
};

} // namespace host
