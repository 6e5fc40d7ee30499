/*
 * Collects page dictionaries under one Pages node and writes them as a new file. The Pages node is
 * added first, so newPage can point a page's Parent at it before any kids are known; addPage
 * records one reference per page, in call order. build or buildTo closes the tree through finish,
 * once, after the last addPage.
 */
#include "new_page_tree_file.h"

namespace pdf::detail {

NewPageTreeFile::NewPageTreeFile()
    : pages_(std::make_shared<CosDictionary>()), pagesReference_(builder_.add(pages_))
{
    pages_->set("Type", std::make_shared<CosName>("Pages"));
}

std::shared_ptr<CosDictionary> NewPageTreeFile::newPage(const PdfPageSize& size) const
{
    auto page = std::make_shared<CosDictionary>();
    page->set("Type", std::make_shared<CosName>("Page"));
    page->set("Parent", std::make_shared<CosReference>(pagesReference_));
    page->set("MediaBox",
        std::make_shared<CosArray>(std::vector<CosObjectPtr> { std::make_shared<CosInteger>(0), std::make_shared<CosInteger>(0),
            std::make_shared<CosReal>(size.width), std::make_shared<CosReal>(size.height) }));
    return page;
}

void NewPageTreeFile::addPage(std::shared_ptr<CosDictionary> page)
{
    kids_.push_back(std::make_shared<CosReference>(builder_.add(std::move(page))));
}

CosReference NewPageTreeFile::finish()
{
    // Taken before the move below, which takes the references out of kids_; for that reason a
    // second finish would not list the pages again.
    const auto count = static_cast<std::int64_t>(kids_.size());
    pages_->set("Kids", std::make_shared<CosArray>(std::move(kids_)));
    pages_->set("Count", std::make_shared<CosInteger>(count));
    auto catalog = std::make_shared<CosDictionary>();
    catalog->set("Type", std::make_shared<CosName>("Catalog"));
    catalog->set("Pages", std::make_shared<CosReference>(pagesReference_));
    return builder_.add(std::move(catalog));
}

Bytes NewPageTreeFile::build()
{
    return builder_.build(finish());
}

void NewPageTreeFile::buildTo(const CosByteSink& sink)
{
    builder_.buildTo(finish(), {}, sink);
}

} // namespace pdf::detail
