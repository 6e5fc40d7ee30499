/*
 * Reads and rewrites the annotation list of one page through the editor's incremental updater.
 * append and removeWhere build a new item list from array() and hand it to replaceItems, which
 * decides whether the array object or the page dictionary is rewritten. markOwnerChangedFor serves
 * annotations edited in place, by finding the nearest indirect object that holds them.
 */
#include "page_annotation_list.h"

namespace pdf::detail {

PageAnnotationList::PageAnnotationList(PdfEditor& editor, std::int64_t pageIndex)
    : editor_(editor), page_(editor.document().page(pageIndex))
{
}

CosObjectPtr PageAnnotationList::raw() const { return page_->dictionary()->get("Annots"); }

std::shared_ptr<CosArray> PageAnnotationList::array() const
{
    return cosCast<CosArray>(editor_.document().cos().resolve(raw()));
}

void PageAnnotationList::append(const CosReference& reference)
{
    std::vector<CosObjectPtr> items;
    // A missing entry, or one that is not an array, counts as an empty list, so the new reference
    // becomes its first item.
    if (const auto current = array()) {
        items = current->items();
    }
    items.push_back(std::make_shared<CosReference>(reference));
    replaceItems(std::move(items));
}

bool PageAnnotationList::removeWhere(
    const std::function<bool(const CosObjectPtr& stored, const CosObjectPtr& resolved)>& test, bool removeIfEmpty)
{
    const auto current = array();
    if (!current) {
        return false;
    }
    std::vector<CosObjectPtr> kept;
    for (const CosObjectPtr& item : *current) {
        if (!test(item, editor_.document().cos().resolve(item))) {
            kept.push_back(item);
        }
    }
    if (kept.size() == current->size()) {
        return false;
    }
    replaceItems(std::move(kept), removeIfEmpty);
    return true;
}

void PageAnnotationList::replaceItems(std::vector<CosObjectPtr> items, bool removeIfEmpty)
{
    CosIncrementalUpdater& updater = editor_.updater();
    const auto& dictionary = page_->dictionary();
    if (items.empty() && removeIfEmpty) {
        if (dictionary->remove("Annots")) {
            updater.markChanged(dictionary);
        }
        return;
    }
    auto replacement = std::make_shared<CosArray>(std::move(items));
    const auto reference = cosCast<CosReference>(raw());
    // array() reads through the document, not the updater, so the new array is given to both. A
    // reference that leads to no array is replaced by a direct array below.
    if (reference && array()) {
        updater.replaceObject(reference->objectNumber(), replacement);
        editor_.document().cos().adoptObject(*reference, replacement);
        return;
    }
    dictionary->set("Annots", std::move(replacement));
    updater.markChanged(dictionary);
}

void PageAnnotationList::markOwnerChangedFor(const std::shared_ptr<CosDictionary>& annotation)
{
    CosIncrementalUpdater& updater = editor_.updater();
    if (const auto own = editor_.document().cos().referenceTo(*annotation)) {
        updater.replaceObject(own->objectNumber(), annotation);
        return;
    }
    // The annotation is a direct object here, so it is written as part of its container: the
    // indirect array, or else the page dictionary.
    const auto reference = cosCast<CosReference>(raw());
    if (const auto current = array(); reference && current) {
        updater.replaceObject(reference->objectNumber(), std::make_shared<CosArray>(current->items()));
        return;
    }
    updater.markChanged(page_->dictionary());
}

} // namespace pdf::detail
