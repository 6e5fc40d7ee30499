/*
 * Builds a new PDF page by page: addPage turns the images and the content into objects of the
 * underlying file and hangs a page on its page tree, and one of the build methods writes the
 * result.
 */
#include "pdf_document/pdf_new_document.h"

#include <string>

#include "new_page_tree_file.h"

namespace pdf {

PdfNewDocument::PdfNewDocument() : file_(std::make_unique<detail::NewPageTreeFile>()) {}

// Defined where NewPageTreeFile is a complete type, as the unique_ptr needs it for deletion.
PdfNewDocument::~PdfNewDocument() = default;

void PdfNewDocument::addPage(const PdfPageSize& size, const ContentWriter& content, std::span<const PdfEmbeddableImage> images)
{
    CosDocumentBuilder& builder = file_->builder();
    const PdfAddObject add = [&builder](CosObjectPtr object) { return builder.add(std::move(object)); };
    auto xobjects = std::make_shared<CosDictionary>();
    for (std::size_t i = 0; i < images.size(); ++i) {
        // The content must use these names: the first image is Im0, the second Im1.
        xobjects->set("Im" + std::to_string(i), std::make_shared<CosReference>(builder.add(images[i].toXObject(add))));
    }
    Bytes bytes = content.takeBytes();
    auto contentDictionary = std::make_shared<CosDictionary>();
    // The size is taken before the bytes are moved into the stream.
    contentDictionary->set("Length", std::make_shared<CosInteger>(static_cast<std::int64_t>(bytes.size())));
    const CosReference contents = builder.add(std::make_shared<CosStream>(std::move(contentDictionary), std::move(bytes)));

    auto resources = std::make_shared<CosDictionary>();
    if (!images.empty()) {
        resources->set("XObject", std::move(xobjects));
    }
    auto page = file_->newPage(size);
    page->set("Resources", std::move(resources));
    page->set("Contents", std::make_shared<CosReference>(contents));
    file_->addPage(std::move(page));
}

void PdfNewDocument::buildTo(const CosByteSink& sink)
{
    file_->buildTo(sink);
}

Bytes PdfNewDocument::build()
{
    return file_->build();
}

} // namespace pdf
