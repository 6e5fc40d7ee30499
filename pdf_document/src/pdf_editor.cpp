#include "pdf_document/pdf_editor.h"

#include <string>

#include "pdf_cos/cos_exceptions.h"

namespace pdf {

PdfEditor::PdfEditor(std::shared_ptr<PdfDocument> document)
    : document_(std::move(document)), updater_(document_->sharedCos())
{
}

PdfCompressionResult PdfEditor::compress(const PdfCompressionOptions& options) const
{
    // The saved bytes no longer carry the missing ranges, so a partly loaded document is refused
    // here, before the save would pass its gaps off as content.
    if (document_->cos().populatedRanges()) {
        throw ArgumentError("Load the complete document before optimising it.");
    }
    // Without edits the optimiser reads the opened bytes themselves: an empty update section would
    // count as input and the copy kept when nothing helps would no longer be the file as it was.
    const auto input = hasChanges() ? PdfDocument::open(save()) : PdfDocument::open(document_->cos().sharedBytes());
    return PdfCompressor::optimize(*input, options);
}

void PdfEditor::rotatePage(std::int64_t pageIndex, std::int64_t degrees)
{
    if (degrees % 90 != 0) {
        throw ArgumentError("degrees", "must be a multiple of 90", std::to_string(degrees));
    }
    const auto page = document_->page(pageIndex);
    // Reduced first so that no turn, however large, overflows the sum.
    const std::int64_t turned = ((page->rotation() + degrees % 360) % 360 + 360) % 360;
    page->dictionary()->set("Rotate", std::make_shared<CosInteger>(turned));
    updater_.markChanged(page->dictionary());
    regenerateFormAppearancesOnPage(pageIndex);
}

} // namespace pdf
