#pragma once

// A page's /Annots array as the editor rewrites it: a direct array in the page dictionary, or an
// indirect array object rewritten under its own number so the page dictionary stays untouched.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pdf_cos/cos_object.h"
#include "pdf_document/pdf_editor.h"

namespace pdf::detail {

class PageAnnotationList {
public:
    PageAnnotationList(PdfEditor& editor, std::int64_t pageIndex);

    [[nodiscard]] const std::shared_ptr<PdfPage>& page() const { return page_; }
    // /Annots as stored (possibly a reference).
    [[nodiscard]] CosObjectPtr raw() const;
    // /Annots resolved when it is an array.
    [[nodiscard]] std::shared_ptr<CosArray> array() const;

    void append(const CosReference& reference);
    // Drops the items for which `test(stored, resolved)` is true; false when none was dropped (and
    // nothing written).
    bool removeWhere(const std::function<bool(const CosObjectPtr& stored, const CosObjectPtr& resolved)>& test,
        bool removeIfEmpty = false);
    void replaceItems(std::vector<CosObjectPtr> items, bool removeIfEmpty = false);
    // Makes a change made in place inside an annotation dictionary reach the update.
    void markOwnerChangedFor(const std::shared_ptr<CosDictionary>& annotation);

private:
    PdfEditor& editor_;
    std::shared_ptr<PdfPage> page_;
};

} // namespace pdf::detail
