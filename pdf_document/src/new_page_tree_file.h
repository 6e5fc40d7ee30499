#pragma once

// A complete new file of pages built from nothing: the Pages node is object 1, the pages and what
// they use follow in page order, the catalogue comes last.

#include <memory>
#include <vector>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_document_builder.h"
#include "pdf_cos/cos_object.h"
#include "pdf_document/pdf_page_size.h"

namespace pdf::detail {

class NewPageTreeFile {
public:
    NewPageTreeFile();

    // Objects the pages use are added here, before the page that uses them.
    [[nodiscard]] CosDocumentBuilder& builder() { return builder_; }
    // A page dictionary {Type, Parent, MediaBox [0 0 width height]} for the caller to complete.
    [[nodiscard]] std::shared_ptr<CosDictionary> newPage(const PdfPageSize& size) const;
    void addPage(std::shared_ptr<CosDictionary> page);
    // Fills the Pages node, adds the catalogue and writes the file (classic form, version 1.7).
    [[nodiscard]] Bytes build();
    // The same file handed to the sink in pieces as it is written.
    void buildTo(const CosByteSink& sink);

private:
    // The Pages node's kids and count, and the catalogue, which is the root.
    CosReference finish();

    CosDocumentBuilder builder_;
    std::shared_ptr<CosDictionary> pages_;
    CosReference pagesReference_;
    std::vector<CosObjectPtr> kids_;
};

} // namespace pdf::detail
