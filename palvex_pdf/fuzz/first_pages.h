#pragma once

// What the conversion fuzz targets share: the input opened as a PDF and its first pages handed on
// one by one; a few pages tell what many would, and each mutant stays cheap.

#include "palvex_pdf/core/errors.h"

#include <pdf_cos/cos_exceptions.h>
#include <pdf_document/pdf_document.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmora::fuzz {

inline constexpr std::int64_t kConversionPages = 6;

// Null when the input does not open as a PDF, which may fail only with the engine's errors.
inline std::shared_ptr<pdf::PdfDocument> openedPdf(const std::uint8_t* data, std::size_t size)
{
    try {
        return pdf::PdfDocument::open(pdf::Bytes(data, data + size));
    } catch (const pdf::CosException&) {
        return nullptr;
    }
}

// `read` (document, page index) for each of the first pages; a page may fail only with the
// application's or the engine's typed errors, and the next one is read all the same.
template <class Read>
void readFirstPages(pdf::PdfDocument& document, Read&& read)
{
    std::int64_t count = 0;
    try {
        count = std::min(document.pageCount(), kConversionPages);
    } catch (const pdf::CosException&) {
        return;
    }
    for (std::int64_t index = 0; index < count; ++index) {
        try {
            read(document, index);
        } catch (const app::AppException&) {
        } catch (const pdf::CosException&) {
        }
    }
}

} // namespace velmora::fuzz
