#pragma once

#include <memory>
#include <span>

#include "pdf_cos/cos_bytes.h"
#include "pdf_document/content_writer.h"
#include "pdf_document/image.h"
#include "pdf_document/pdf_page_size.h"

namespace pdf {

namespace detail {
class NewPageTreeFile;
}

// A new file of pages whose content the caller writes, page by page. Each page stores its images,
// its content stream and itself in that order, so the file is written in page order.
class PdfNewDocument {
public:
    PdfNewDocument();
    ~PdfNewDocument();
    PdfNewDocument(const PdfNewDocument&) = delete;
    PdfNewDocument& operator=(const PdfNewDocument&) = delete;

    // Appends a page of the size whose content is what the writer holds; images[i] is the page's
    // XObject "Im<i>".
    void addPage(const PdfPageSize& size, const ContentWriter& content, std::span<const PdfEmbeddableImage> images = {});

    // The whole file (classic form, version 1.7), handed to the sink in pieces as it is written.
    // Once per document.
    void buildTo(const CosByteSink& sink);
    [[nodiscard]] Bytes build();

private:
    std::unique_ptr<detail::NewPageTreeFile> file_;
};

} // namespace pdf
