#pragma once

// The one editor over one opened document. Edits change loaded objects in place and record them
// (or add new ones) through one incremental updater; saving gives the opened bytes unchanged
// followed by one appended update section (ISO 32000-1, 7.5.6). A file is never rewritten here.

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_incremental_updater.h"
#include "pdf_cos/cos_object.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_edit_impact.h"

namespace pdf {

class PdfStamp;

class PdfEditor {
public:
    explicit PdfEditor(std::shared_ptr<PdfDocument> document);
    PdfEditor(const PdfEditor&) = delete;
    PdfEditor& operator=(const PdfEditor&) = delete;

    [[nodiscard]] PdfDocument& document() const { return *document_; }
    [[nodiscard]] CosIncrementalUpdater& updater() { return updater_; }
    [[nodiscard]] const PdfEditImpact& editImpact() const { return impact_; }
    // Open states of outline items created through this editor, by object number.
    [[nodiscard]] std::unordered_map<std::int64_t, bool>& outlineOpenStates() { return outlineOpenStates_; }

    // At least one object recorded.
    [[nodiscard]] bool hasChanges() const { return updater_.hasChanges(); }
    // The opened bytes followed by one update section with every object recorded so far; a section
    // is appended even when nothing was recorded. The editor stays usable.
    [[nodiscard]] Bytes save() const { return updater_.save(); }
    // The appended section alone: what `save` adds after the opened bytes. A caller writing a large
    // file writes the opened bytes and then this, without building the whole file in memory.
    [[nodiscard]] Bytes saveTail() const { return updater_.saveTail(); }

    // Turns a page by a multiple of 90 degrees (negative turns counter-clockwise): its own /Rotate
    // becomes the new rotation, also when that is 0, so an inherited value is overridden.
    void rotatePage(std::int64_t pageIndex, std::int64_t degrees);

    // Draws on top of the first page: the callback draws through the stamp, and what it drew is
    // appended to the page's content in a graphics state of its own, after the earlier content
    // (enclosed in q/Q once per editor). An error of the callback propagates before anything is
    // appended; what it stored stays recorded.
    void stampPage(const std::function<void(PdfStamp&)>& draw);

private:
    friend class PdfStamp;

    // A /Resources dictionary stored directly in the page, copied from a referenced or inherited
    // one first, so that additions do not reach other pages.
    std::shared_ptr<CosDictionary> ownResources(PdfPage& page);
    // Encloses the page's content in q/Q once per editor, then appends one stream of `bytes`.
    void appendContent(std::int64_t pageIndex, PdfPage& page, ByteView bytes);
    // Replaces the page's content by one stream of `bytes`; the caller records the content change.
    void setContent(PdfPage& page, ByteView bytes);
    // A new unfiltered stream of `bytes`, stored through the updater.
    CosReference addContentStream(ByteView bytes);
    // Records the page as changed in what it shows and in its content.
    void markContent(std::int64_t pageIndex);
    // Draws the form field widgets of the page again so that they follow its rotation.
    void regenerateFormAppearancesOnPage(std::int64_t pageIndex);

    std::shared_ptr<PdfDocument> document_;
    CosIncrementalUpdater updater_;
    // Pages whose earlier content this editor has already enclosed in q/Q.
    std::unordered_set<std::shared_ptr<CosDictionary>> wrappedContent_;
    std::unordered_map<std::int64_t, bool> outlineOpenStates_;
    PdfEditImpact impact_;
};

} // namespace pdf
