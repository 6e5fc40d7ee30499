// libFuzzer target for vector snapshots and page stamps: the input is a PDF file; a region of its
// first page (content and annotation appearances) is captured and pasted twice onto a page of
// another document and onto its own last page, and its first page is stamped with drawing and an
// image. Damage may end a step only with the engine's own exceptions; what is saved must open again.
#include "edit_and_reopen.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/image.h"
#include "pdf_document/pdf_blank_document.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_editor.h"
#include "pdf_document/pdf_stamp.h"
#include "pdf_document/pdf_vector_snapshot.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::shared_ptr<pdf::PdfDocument> document;
    try {
        document = pdf::PdfDocument::open(pdf::Bytes(data, data + size));
        if (document->pageCount() == 0) {
            return 0;
        }
    } catch (const pdf::CosException&) {
        return 0;
    }
    const bool readable = velmora::fuzz::pagesReadable(*document);
    pdf::PdfEditor editor(document);
    try {
        const pdf::PdfVectorSnapshot snapshot = editor.captureVectorSnapshot(0, { 10, 10, 300, 400 });
        const auto blank = pdf::PdfDocument::open(pdf::PdfBlankDocument::create(pdf::PdfPageSize::a4));
        pdf::PdfEditor other(blank);
        (void)other.pasteVectorSnapshot(0, { 50, 50, 250, 350 }, snapshot);
        (void)other.pasteVectorSnapshot(0, { 0, 0, 100, 100 }, snapshot);
        velmora::fuzz::expectReopens(other, true);
        (void)editor.pasteVectorSnapshot(document->pageCount() - 1, { 20, 20, 120, 220 }, snapshot);
    } catch (const pdf::CosException&) {
    }
    try {
        editor.stampPage([](pdf::PdfStamp& stamp) {
            stamp.writer().rect(10, 10, 50, 20);
            stamp.writer().fill();
            // A 1 x 1 grey PNG.
            static const std::uint8_t png[] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00,
                0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x68, 0x00, 0x00, 0x00, 0x82, 0x00, 0x81, 0x4C, 0x17, 0xD7,
                0xDF, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82 };
            stamp.image(pdf::PdfEmbeddableImage::png(pdf::ByteView(png, sizeof png)), 70, 10, 20, 20);
        });
    } catch (const pdf::CosException&) {
    }
    velmora::fuzz::expectReopens(editor, readable);
    return 0;
}
