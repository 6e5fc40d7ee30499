#pragma once

// Copying chosen pages of one document, and everything they reach, into the object space of
// another file being written: an edited file (objects added through its incremental updater) or a
// new file (objects added to a builder). Each source object is copied once, so what pages share
// stays shared; the page tree of the source never follows the pages.

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf_cos/cos_object.h"
#include "pdf_document/pdf_document.h"

namespace pdf::detail {

// One page of a page tree being rebuilt.
struct PageLeaf {
    CosReference reference;
    std::shared_ptr<CosDictionary> dictionary;
    // Materialisation wrote inherited attributes into the dictionary.
    bool changed = false;
    // A new object already stored in the target: never recorded as changed again.
    bool added = false;
};

class PageImporter {
public:
    // Stores a new object in the target and gives its reference.
    using Allocate = std::function<CosReference(CosObjectPtr)>;

    // With `documentData`, destinations are rewritten against the imported pages and the form
    // fields of the imported widgets are gathered (and their /Kids pruned to them).
    PageImporter(PdfDocument& source, Allocate allocate, bool documentData = false);

    // One leaf per index, in order. Page objects are numbered first, in that order, so that links
    // between imported pages land on the copies.
    std::vector<PageLeaf> importPages(const std::vector<std::int64_t>& indices);
    // The target form of a source value; later calls share the copies made so far.
    CosObjectPtr copyValue(const CosObjectPtr& value);
    // An explicit destination against the imported pages (null page when its page was not
    // imported), or null when the value is no destination.
    CosObjectPtr copyDestination(const CosObjectPtr& value);

    [[nodiscard]] PdfDocument& source() const { return source_; }
    // Root fields to add to the target form, in the order they were found.
    [[nodiscard]] const std::vector<std::shared_ptr<CosDictionary>>& rootFields() const { return rootFields_; }
    [[nodiscard]] const std::unordered_set<const CosDictionary*>& includedFields() const { return includedFields_; }
    // The copy of a source dictionary, if one was made.
    [[nodiscard]] std::shared_ptr<CosDictionary> copyOf(const CosDictionary& sourceDictionary) const;

private:
    struct Frame;

    // The copy of one value; a container's copy is known (and numbered) at once and pushed to be
    // filled by `drain`.
    CosObjectPtr enter(const CosObjectPtr& value, std::vector<Frame>& stack);
    CosObjectPtr copyTarget(const std::shared_ptr<CosReference>& reference, std::vector<Frame>& stack);
    CosObjectPtr copyStream(const std::shared_ptr<CosReference>& reference, const std::shared_ptr<CosStream>& stream, std::vector<Frame>& stack);
    void pushDictionary(const std::shared_ptr<CosDictionary>& source, const std::shared_ptr<CosDictionary>& target, std::vector<Frame>& stack);
    void drain(std::vector<Frame>& stack);
    // Drops a /Crypt filter (the target writer encrypts again only when the target is encrypted)
    // and sets /Length from the payload.
    void finishStream(const CosStream& source, CosStream& target);
    void prepareForms(const std::vector<std::shared_ptr<PdfPage>>& pages);
    void includeWithDescendants(const CosObjectPtr& field);
    CosObjectPtr resolve(const CosObjectPtr& value) const;

    PdfDocument& source_;
    CosDocument& cos_;
    Allocate allocate_;
    bool documentData_;
    std::unordered_map<CosReference, CosObjectPtr> copiedReferences_;
    std::unordered_map<const CosDictionary*, std::shared_ptr<CosDictionary>> copiedDictionaries_;
    std::unordered_map<std::int64_t, CosReference> importedPages_;
    std::unordered_set<const CosDictionary*> includedFields_;
    std::vector<std::shared_ptr<CosDictionary>> rootFields_;
    // Keeps the source objects of the maps above alive, so that no address is reused.
    std::vector<CosObjectPtr> held_;
};

} // namespace pdf::detail
