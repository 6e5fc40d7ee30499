#include "pdf_document/pdf_annotation.h"

#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_geometry.h"

namespace pdf {
namespace {

// An annotation of a subtype without a model of its own.
class PlainAnnotation final : public PdfAnnotation {
public:
    PlainAnnotation(PdfDocument& document, std::shared_ptr<CosDictionary> dictionary)
        : PdfAnnotation(document, std::move(dictionary))
    {
    }
};

} // namespace

PdfAnnotation::PdfAnnotation(PdfDocument& document, std::shared_ptr<CosDictionary> dictionary)
    : document_(&document), dictionary_(std::move(dictionary))
{
    CosDocument& cos = document.cos();
    if (const auto* name = cos.resolve(dictionary_->get("Subtype"))->as<CosName>()) {
        subtype_ = name->value();
    }
    rect_ = pdfRectFrom(cos, dictionary_->get("Rect")).value_or(PdfRect {});
    if (const auto* flags = cos.resolve(dictionary_->get("F"))->as<CosInteger>()) {
        flags_ = flags->value();
    }
}

std::shared_ptr<const PdfAnnotation> PdfAnnotation::fromDict(PdfDocument& document, std::shared_ptr<CosDictionary> dictionary)
{
    return std::make_shared<const PlainAnnotation>(document, std::move(dictionary));
}

} // namespace pdf
