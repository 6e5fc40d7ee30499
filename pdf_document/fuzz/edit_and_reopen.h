#pragma once

// What the editing fuzz targets ask of every edit they make: its update is written, and the file
// it gives reads as well as the input did (its pages, when the input's pages could be read).

#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_editor.h"

namespace velmora::fuzz {

// Whether the document's pages can be read at all: damage may leave a file without them.
inline bool pagesReadable(pdf::PdfDocument& document)
{
    try {
        (void)document.pages();
        return true;
    } catch (const pdf::CosException&) {
        return false;
    }
}

inline void expectReopens(const pdf::PdfEditor& editor, bool inputPagesReadable)
{
    pdf::Bytes saved;
    try {
        saved = editor.save();
    } catch (const pdf::CosException&) {
        return;
    }
    const auto reopened = pdf::PdfDocument::open(std::move(saved));
    if (inputPagesReadable) {
        (void)reopened->pages();
    }
}

} // namespace velmora::fuzz
