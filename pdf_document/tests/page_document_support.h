#pragma once

// Helpers of the content, font and image tests: a one-page PDF written with the project's own
// builder around a content stream and its resources, for the independent checkers to read.

#include <memory>
#include <string>
#include <vector>

#include "engine_write_support.h"
#include "pdf_cos/cos_document_builder.h"
#include "pdf_cos/cos_object.h"
#include "pdf_document/pdf_add_object.h"

namespace pdf::testing {

inline std::shared_ptr<CosInteger> cosInteger(std::int64_t value) { return std::make_shared<CosInteger>(value); }
inline std::shared_ptr<CosName> cosName(std::string value) { return std::make_shared<CosName>(std::move(value)); }
inline std::shared_ptr<CosReference> cosRef(const CosReference& reference)
{
    return std::make_shared<CosReference>(reference);
}

// A US Letter page drawing `content` with `resources`; objects the resources need are already in
// the builder.
inline Bytes onePageDocument(CosDocumentBuilder& builder, const Bytes& content, std::shared_ptr<CosDictionary> resources)
{
    auto contentDictionary = std::make_shared<CosDictionary>();
    contentDictionary->set("Length", cosInteger(static_cast<std::int64_t>(content.size())));
    const CosReference contents = builder.add(std::make_shared<CosStream>(contentDictionary, content));
    auto pages = std::make_shared<CosDictionary>();
    const CosReference pagesRef = builder.add(pages);
    auto page = std::make_shared<CosDictionary>();
    page->set("Type", cosName("Page"));
    page->set("Parent", cosRef(pagesRef));
    page->set("MediaBox",
        std::make_shared<CosArray>(std::vector<CosObjectPtr> { cosInteger(0), cosInteger(0), cosInteger(612), cosInteger(792) }));
    page->set("Resources", std::move(resources));
    page->set("Contents", cosRef(contents));
    const CosReference pageRef = builder.add(page);
    pages->set("Type", cosName("Pages"));
    pages->set("Kids", std::make_shared<CosArray>(std::vector<CosObjectPtr> { cosRef(pageRef) }));
    pages->set("Count", cosInteger(1));
    auto catalog = std::make_shared<CosDictionary>();
    catalog->set("Type", cosName("Catalog"));
    catalog->set("Pages", cosRef(pagesRef));
    return builder.build(builder.add(catalog));
}

// Stands in for a document's object table: each added object gets the next number.
struct StoredObjects {
    std::vector<CosObjectPtr> objects;
    PdfAddObject add()
    {
        return [this](CosObjectPtr object) {
            objects.push_back(std::move(object));
            return CosReference(static_cast<std::int64_t>(objects.size()), 0);
        };
    }
};

inline std::string latin1(const Bytes& bytes) { return { bytes.begin(), bytes.end() }; }

} // namespace pdf::testing
