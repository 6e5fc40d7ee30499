/*
 * Reorders, appends and extracts pages by working on page leaves, that is, page dictionaries
 * paired with their references. The editor first copies inherited values into each page, then
 * replaces the page tree with a single flat node listing the leaves in their new order. Appending
 * imports the leaves of another document into the same step. Extraction leaves the source tree
 * alone and assembles a new file in a builder, which the two public variants turn into bytes or
 * send to a sink.
 */
#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>

#include "annotation_objects.h"
#include "page_importer.h"
#include "pdf_cos/cos_document_builder.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/pdf_editor.h"

namespace pdf {

namespace {

std::string indexListText(const std::vector<std::int64_t>& list)
{
    std::string text = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(list[i]);
    }
    return text + "]";
}

// Digits, a point, digits, and nothing else.
bool isPlainVersion(const std::string& version)
{
    // "1.7" passes, while "1." and "1.7.1" fail, since what follows the first point must be one or
    // more digits. The npos test has to come first because the substr calls rely on a real
    // position.
    const std::size_t point = version.find('.');
    const auto digits = [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return point != std::string::npos && digits(std::string_view(version).substr(0, point)) && digits(std::string_view(version).substr(point + 1));
}

} // namespace

// Makes a page independent of its ancestors, which rebuildPageTree is about to drop from its path.
// Entries already present stay as they are. The changed flag travels with the leaf, and
// rebuildPageTree does the marking.
detail::PageLeaf PdfEditor::materialize(PdfPage& page)
{
    CosDocument& cos = document_->cos();
    const auto& dictionary = page.dictionary();
    const auto reference = cos.referenceTo(*dictionary);
    // The Kids array holds references, so a page dictionary without one cannot be listed.
    if (!reference) {
        throw StateError("page dictionary is not an indirect object");
    }
    bool changed = false;
    if (!dictionary->containsKey("Resources")) {
        const auto resources = page.resources();
        // Resources that are an object of their own are linked by reference, so pages that
        // inherited the same dictionary go on sharing it instead of each embedding a copy.
        const auto loadedAs = cos.referenceTo(*resources);
        dictionary->set("Resources", loadedAs ? std::make_shared<CosReference>(*loadedAs) : CosObjectPtr(resources));
        changed = true;
    }
    const PdfRect media = page.mediaBox();
    if (!dictionary->containsKey("MediaBox")) {
        dictionary->set("MediaBox", detail::rectArray(media));
        changed = true;
    }
    if (!dictionary->containsKey("CropBox")) {
        // A crop box equal to the media box is left out, because cropBox() falls back to the media
        // box anyway.
        if (const PdfRect crop = page.cropBox(); !(crop == media)) {
            dictionary->set("CropBox", detail::rectArray(crop));
            changed = true;
        }
    }
    // Rotation 0 needs no entry: with no inherited value left, a missing Rotate reads as 0.
    if (!dictionary->containsKey("Rotate") && page.rotation() != 0) {
        dictionary->set("Rotate", std::make_shared<CosInteger>(page.rotation()));
        changed = true;
    }
    return { *reference, dictionary, changed, false };
}

std::vector<detail::PageLeaf> PdfEditor::materializedLeaves()
{
    std::vector<detail::PageLeaf> leaves;
    for (const auto& page : document_->pages()) {
        leaves.push_back(materialize(*page));
    }
    return leaves;
}

// Pages need a reference for their Parent entry, so a root stored directly in the catalog is first
// turned into an object of its own and the catalog is pointed at it.
CosReference PdfEditor::pagesRootRef()
{
    const auto catalog = document_->catalog();
    const CosObjectPtr stored = catalog->get("Pages");
    if (const auto reference = cosCast<CosReference>(stored)) {
        return *reference;
    }
    const auto root = cosCast<CosDictionary>(document_->cos().resolve(stored));
    if (!root) {
        throw StateError("catalog has no /Pages tree");
    }
    const CosReference added = addObject(root);
    catalog->set("Pages", std::make_shared<CosReference>(added));
    updater_.markChanged(catalog);
    return added;
}

// Hangs the leaves directly under the root, in the order given. They must have been materialised
// or imported before, since intermediate nodes and the values they passed down no longer apply
// afterwards.
void PdfEditor::rebuildPageTree(const std::vector<detail::PageLeaf>& leaves)
{
    CosReference rootReference = pagesRootRef();
    auto root = cosCast<CosDictionary>(document_->cos().resolveRef(rootReference));
    if (!root) {
        throw StateError("catalog has no /Pages tree");
    }
    // A /Pages that is itself read as a page (a /Type /Page, or a dictionary without kids such as the
    // catalogue itself in damaged files) cannot hold the pages: its kids would be read as nothing
    // or lost in a loop. The pages get a root of their own.
    const bool rootIsAPage = root->typeName() == "Page"
        || std::any_of(leaves.begin(), leaves.end(), [&](const detail::PageLeaf& leaf) { return leaf.dictionary == root; });
    if (rootIsAPage) {
        root = std::make_shared<CosDictionary>();
        root->set("Type", std::make_shared<CosName>("Pages"));
        rootReference = addObject(root);
        const auto catalog = document_->catalog();
        catalog->set("Pages", std::make_shared<CosReference>(rootReference));
        updater_.markChanged(catalog);
    }
    auto kids = std::make_shared<CosArray>();
    kids->items().reserve(leaves.size());
    for (const auto& leaf : leaves) {
        const auto parent = leaf.dictionary->getAs<CosReference>("Parent");
        const bool parentRight = parent && *parent == rootReference;
        if (!parentRight) {
            leaf.dictionary->set("Parent", std::make_shared<CosReference>(rootReference));
        }
        // An existing page is marked only if its parent or its inherited entries were touched,
        // which leaves pages that already fit out of the update.
        if (!leaf.added && (!parentRight || leaf.changed)) {
            updater_.markChanged(leaf.dictionary);
        }
        kids->add(std::make_shared<CosReference>(leaf.reference));
    }
    root->set("Kids", kids);
    root->set("Count", std::make_shared<CosInteger>(static_cast<std::int64_t>(leaves.size())));
    updater_.markChanged(root);
    // Cached pages still reflect the old order and the old inherited values, so they are dropped
    // once the new tree is in place.
    document_->invalidatePageCache();
}

// order[i] is the old index of the page that ends up at position i, so {2, 0, 1} moves the last of
// three pages to the front. The list is checked before anything is edited, and a bad one leaves
// the document as it was.
void PdfEditor::reorderPages(const std::vector<std::int64_t>& order)
{
    const std::int64_t count = document_->pageCount();
    std::vector<bool> seen(static_cast<std::size_t>(count), false);
    bool permutation = static_cast<std::int64_t>(order.size()) == count;
    for (std::size_t i = 0; permutation && i < order.size(); ++i) {
        // The range check comes before the lookup in seen, which it keeps within bounds. For three
        // pages, {0, 0, 1} fails at the second 0.
        permutation = order[i] >= 0 && order[i] < count && !seen[static_cast<std::size_t>(order[i])];
        if (permutation) {
            seen[static_cast<std::size_t>(order[i])] = true;
        }
    }
    if (!permutation) {
        throw ArgumentError("order", "must be a permutation of 0.." + std::to_string(count - 1), indexListText(order));
    }
    // Every page is materialised, also for the identity order: the tree is flat afterwards.
    const auto leaves = materializedLeaves();
    std::vector<detail::PageLeaf> ordered;
    ordered.reserve(leaves.size());
    for (const std::int64_t index : order) {
        ordered.push_back(leaves[static_cast<std::size_t>(index)]);
    }
    rebuildPageTree(ordered);
}

void PdfEditor::appendPagesFrom(PdfDocument& source)
{
    // The underlying COS documents are compared, so a second PdfDocument over the same one is
    // refused too.
    if (&source.cos() == &document_->cos()) {
        throw ArgumentError("source", "source is this document; use movePage/reorderPages to rearrange within a file");
    }
    const std::int64_t count = source.pageCount();
    // An empty source returns before any page is materialised, so it causes no change at all.
    if (count == 0) {
        return;
    }
    auto leaves = materializedLeaves();
    // This has to be noted before the imported leaves join the list; the merge at the end needs to
    // know whether the document started out empty.
    const bool hadNoPages = leaves.empty();
    // The callback stores copied objects in this document, so the imported leaves carry references
    // that are valid here.
    detail::PageImporter importer(source, [this](CosObjectPtr object) { return addObject(std::move(object)); }, true);
    std::vector<std::int64_t> all(static_cast<std::size_t>(count));
    std::iota(all.begin(), all.end(), 0);
    auto imported = importer.importPages(all);
    leaves.insert(leaves.end(), std::make_move_iterator(imported.begin()), std::make_move_iterator(imported.end()));
    rebuildPageTree(leaves);
    mergeImportedDocumentData(importer, hadNoPages);
}

Bytes PdfDocument::extractPages(const std::vector<std::int64_t>& indices)
{
    Bytes file;
    extractPagesInto(indices, [&](const CosDocumentBuilder& builder, const CosReference& root, const CosBuildOptions& options) {
        file = builder.build(root, options);
    });
    return file;
}

void PdfDocument::extractPagesTo(const std::vector<std::int64_t>& indices, const CosByteSink& sink)
{
    extractPagesInto(indices, [&](const CosDocumentBuilder& builder, const CosReference& root, const CosBuildOptions& options) {
        builder.buildTo(root, options, sink);
    });
}

// Both public variants come through here and differ only in the callback. The builder is local, so
// the callback must finish its output before returning.
void PdfDocument::extractPagesInto(const std::vector<std::int64_t>& indices,
    const std::function<void(const CosDocumentBuilder&, const CosReference&, const CosBuildOptions&)>& build)
{
    if (indices.empty()) {
        throw ArgumentError("indices", "select at least one page");
    }
    // Each index is looked up rather than checked against the page count: counting reads every
    // page dictionary, which a lookup in a well-counted tree does not.
    for (const std::int64_t index : indices) {
        try {
            (void)page(index);
        } catch (const RangeError&) {
            // The full count is paid for only on this failing path, where the message needs it.
            // Rethrowing also names the caller's parameter.
            throw RangeError::index(index, pageCount(), "indices");
        }
    }
    CosDocumentBuilder builder;
    auto pagesNode = std::make_shared<CosDictionary>();
    pagesNode->set("Type", std::make_shared<CosName>("Pages"));
    // The node is added while still empty because the leaves need its reference as their Parent;
    // Kids and Count are filled in through the shared pointer once the leaves exist.
    const CosReference pagesReference = builder.add(pagesNode);
    detail::PageImporter importer(*this, [&builder](CosObjectPtr object) { return builder.add(std::move(object)); });
    const auto leaves = importer.importPages(indices);
    auto kids = std::make_shared<CosArray>();
    for (const auto& leaf : leaves) {
        leaf.dictionary->set("Parent", std::make_shared<CosReference>(pagesReference));
        kids->add(std::make_shared<CosReference>(leaf.reference));
    }
    pagesNode->set("Kids", kids);
    pagesNode->set("Count", std::make_shared<CosInteger>(static_cast<std::int64_t>(leaves.size())));
    auto catalog = std::make_shared<CosDictionary>();
    catalog->set("Type", std::make_shared<CosName>("Catalog"));
    catalog->set("Pages", std::make_shared<CosReference>(pagesReference));
    const CosReference catalogReference = builder.add(catalog);

    CosBuildOptions options;
    const CosObjectPtr storedInfo = cos_->trailer()->get("Info");
    if (cos_->resolve(storedInfo)->is<CosDictionary>()) {
        // A reference to a dictionary copies as a new object; a direct one is stored as one here.
        CosObjectPtr copy = importer.copyValue(storedInfo);
        options.info = copy->is<CosReference>() ? copy->to<CosReference>() : builder.add(copy);
    }
    const std::string headerVersion = version();
    // A header version such as "1.4" is kept, and anything not made of digits, a point and digits
    // is replaced.
    options.version = isPlainVersion(headerVersion) ? headerVersion : "1.7";
    options.objectStreams = false;
    build(builder, catalogReference, options);
}

} // namespace pdf
