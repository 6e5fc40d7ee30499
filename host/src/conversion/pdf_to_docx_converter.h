#pragma once

#include "conversion/text_line.h"

#include <QString>

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace host {

struct PageRendering;

// The host's PDF-to-DOCX conversion: a PDF becomes a new, editable Word document, page by page,
// with text from the text layer where it can be used and from text recognition where it cannot.
class PdfToDocxConverter {
public:
    PdfToDocxConverter() = delete;

    struct Options {
        // Reads a page's text from its rendering; throws when recognition fails.
        std::function<std::vector<TextLine>(const PageRendering&)> recognize;
        // Asked before every page; false ends the conversion (StateError), nothing written.
        std::function<bool()> canContinue;
    };

    // Turns the PDF at `sourcePath` into a new DOCX at `outputPath`, on the caller's thread.
    //
    // Checks, in order: the two paths differ once "." and ".." segments are resolved, and end in
    // ".pdf" and ".docx" (any letter case) (invalidPaths); the PDF opens and has pages
    // (unreadablePdf); it needs no password (lockedPdf). Pages of one size within half a point, the
    // first at most 1584 points each way, become fixed-position pages (PdfToDocxAbsoluteLayout);
    // any other document flows (FlowingDocument), a Word page for each PDF page.
    //
    // Each page: the text layer unless it is unusable (hasUnusableTextLayer), else recognition,
    // whose failure falls back to the layer's own lines or, without them, ends the conversion
    // (noSelectableText); its standalone pictures, found once; the page's drawing only when its
    // text came from a usable layer; lines lying mostly inside a picture dropped. A page the
    // engine cannot read is left out; a crop box that is not finite and positive is
    // pageRenderFailed. No page with text: noSelectableText.
    //
    // The output is created exclusively with mode 0600 (outputExists when anything is there,
    // which stays untouched) and removed again when writing or closing it fails.
    static void convert(const QString& sourcePath, const QString& outputPath, const Options& options = {});

    // The conversion's failures; the description is the Spanish text the channel sends.
    class ConversionError : public std::exception {
    public:
        enum class Case {
            invalidPaths,
            unreadablePdf,
            lockedPdf,
            noSelectableText,
            outputExists,
            pageRenderFailed,
            imagePackagingFailed,
        };

        explicit ConversionError(Case kind);
        [[nodiscard]] Case kind() const { return kind_; }
        [[nodiscard]] QString description() const;
        [[nodiscard]] const char* what() const noexcept override { return what_.c_str(); }

        friend bool operator==(const ConversionError& a, const ConversionError& b) { return a.kind_ == b.kind_; }

    private:
        Case kind_;
        std::string what_;
    };
};

} // namespace host

template <> struct std::hash<host::PdfToDocxConverter::ConversionError> {
    std::size_t operator()(const host::PdfToDocxConverter::ConversionError& error) const noexcept
    {
        return std::hash<int>{}(static_cast<int>(error.kind()));
    }
};
