#pragma once

// The document model over one opened file: its page tree, read lazily. A page is found by walking
// the tree guided by the /Count of each subtree, and each walk keeps its place after the page
// asked for, so reading pages in order costs a logarithmic number of walks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_object.h"
#include "pdf_document/pdf_page.h"

namespace pdf {

class CosDocumentBuilder;
struct CosBuildOptions;

namespace detail {
class PageTreeNodes;
struct PageTreeShape;
} // namespace detail

class PdfNamedDestinations;

class PdfDocument {
    struct Key { };

public:
    // Opens the bytes through the object layer; its failures (parse, password, unsupported
    // encryption) pass unchanged. No page is read yet. The buffer is read in place: the caller
    // keeps it unchanged while the document or an editor over it is in use.
    static std::shared_ptr<PdfDocument> open(CosBytes bytes);
    static std::shared_ptr<PdfDocument> open(Bytes bytes) { return open(CosBytes(std::move(bytes))); }
    // Reads only what the work asks for (CosDocument::open over a sparse source).
    static std::shared_ptr<PdfDocument> open(const std::shared_ptr<CosSparseSource>& source);

    PdfDocument(Key, std::shared_ptr<CosDocument> cos);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    [[nodiscard]] CosDocument& cos() const { return *cos_; }
    [[nodiscard]] const std::shared_ptr<CosDocument>& sharedCos() const { return cos_; }
    [[nodiscard]] std::shared_ptr<CosDictionary> catalog() const { return cos_->catalog(); }
    // The header version, such as "1.7".
    [[nodiscard]] std::string version() const { return cos_->version(); }

    // The page at a zero-based index. A negative index, or one past the last reachable page, is a
    // RangeError; a malformed catalogue is CosParseException "catalog has no /Pages tree".
    [[nodiscard]] std::shared_ptr<PdfPage> page(std::int64_t index);
    // The number of leaves of the page tree: the page count every caller uses.
    [[nodiscard]] std::int64_t pageCount();
    // Every page in tree order; the same page objects as `page` hands out.
    [[nodiscard]] const std::vector<std::shared_ptr<PdfPage>>& pages();
    // The index of a leaf dictionary (by identity), or -1.
    [[nodiscard]] std::int64_t pageIndexOf(const CosDictionary& pageDictionary);
    // Forgets every page, the leaves and the page list; callers that rebuild the page tree call it.
    void invalidatePageCache();
    // The named destinations, read once; read again when the catalogue's /Dests dictionary, its
    // /Names dictionary or the /Dests tree under it has become another object or another size.
    // Null when they cannot all be read (a damaged node): a search for one name may still succeed.
    [[nodiscard]] const PdfNamedDestinations* namedDestinations();

    // A new complete file holding copies of the pages at the indices, in that order, with the
    // document information and nothing else of the catalogue. The document is not changed.
    [[nodiscard]] Bytes extractPages(const std::vector<std::int64_t>& indices);
    // The same file handed to `sink` in pieces as it is written, never whole in memory.
    void extractPagesTo(const std::vector<std::int64_t>& indices, const CosByteSink& sink);

    // How many times `page` walked the tree since opening (each cache miss is one walk, or two
    // when the counts lead nowhere).
    [[nodiscard]] std::int64_t pageTreeWalks() const { return pageTreeWalks_; }

private:
    struct Counter;
    void extractPagesInto(const std::vector<std::int64_t>& indices, const std::function<void(const CosDocumentBuilder&, const CosReference&, const CosBuildOptions&)>& build);
    struct SeedRun;
    using PageDictionaries = std::vector<std::shared_ptr<CosDictionary>>;

    [[nodiscard]] std::shared_ptr<CosDictionary> pagesRoot() const;
    [[nodiscard]] const PageDictionaries& leaves();
    [[nodiscard]] detail::PageTreeNodes& nodes();
    [[nodiscard]] std::shared_ptr<PdfPage> findPage(Counter& counter, bool useCounts);
    [[nodiscard]] std::shared_ptr<PdfPage> fromSeedRun(std::int64_t index);
    [[nodiscard]] std::shared_ptr<PdfPage> makePage(std::shared_ptr<CosDictionary> dictionary, detail::Inherited inherited);

    std::shared_ptr<CosDocument> cos_;
    // The Pages nodes met so far; forgotten with the other caches.
    std::unique_ptr<detail::PageTreeNodes> nodes_;
    // Known with the leaves; when the tree is plain, a lookup takes the leaf by index.
    std::unique_ptr<detail::PageTreeShape> shape_;
    std::unordered_map<std::int64_t, std::shared_ptr<PdfPage>> pageCache_;
    // The pages after the last walk's hit, read as they are asked for.
    std::unique_ptr<SeedRun> seedRun_;
    std::unique_ptr<PageDictionaries> leaves_;
    std::unique_ptr<std::unordered_map<const CosDictionary*, std::int64_t>> leafIndex_;
    std::unique_ptr<std::vector<std::shared_ptr<PdfPage>>> pageList_;
    std::int64_t pageTreeWalks_ = 0;
    struct NamedDestinationsCache;
    std::unique_ptr<NamedDestinationsCache> namedDestinations_;
};

} // namespace pdf
