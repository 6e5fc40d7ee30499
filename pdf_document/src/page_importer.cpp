/*
 * Copies chosen pages of a source document, and the objects they reach, into new objects
 * registered through the allocate callback. Every page gets its new reference before any content
 * is copied, so links between imported pages find their target. Containers are entered as empty
 * copies and filled from an explicit stack, which keeps deep nesting off the call stack, while
 * maps from source to copy preserve sharing and end cycles. When document data is wanted, the form
 * fields to keep are chosen first, and destinations are rewritten to the new pages.
 */
#include "page_importer.h"

#include <optional>
#include <string>

#include "annotation_objects.h"
#include "detached_copy.h"
#include "pdf_cos/cos_reference_chain.h"
#include "pdf_document/pdf_annotation.h"
#include "pdf_document/pdf_destination.h"

namespace pdf::detail {

// A container whose copy is being filled: the entries of a dictionary or stream dictionary, or
// the items of an array.
struct PageImporter::Frame {
    // Keeps the source container alive while entries or items points into it.
    CosObjectPtr source {};
    // Exactly one of entries and items is set, and drain tells the two kinds of container apart by
    // it.
    const CosDictionary* entries = nullptr;
    const CosArray* items = nullptr;
    std::shared_ptr<CosDictionary> targetDictionary {};
    std::shared_ptr<CosArray> targetArray {};
    // Set only for a stream, whose entries also go to targetDictionary. It makes drain call
    // finishStream at the end.
    std::shared_ptr<CosStream> targetStream {};
    std::size_t next = 0;
    // The dictionary's /S is /GoTo: its /D is a destination.
    bool goTo = false;
    // A form field or widget that belongs in the target: its /Kids are pruned to those that do too.
    bool includedField = false;
    // An array of kids being pruned.
    bool prunedKids = false;
};

// The documentData flag turns on the pruning of form fields and the rewriting of destinations.
// Without it those entries are copied like others.
PageImporter::PageImporter(PdfDocument& source, Allocate allocate, bool documentData)
    : source_(source), cos_(source.cos()), allocate_(std::move(allocate)), documentData_(documentData)
{
}

CosObjectPtr PageImporter::resolve(const CosObjectPtr& value) const { return cos_.resolve(value); }

// Looks up by address, not by content: two equal dictionaries are still two objects. Returns null
// when this one has not been copied.
std::shared_ptr<CosDictionary> PageImporter::copyOf(const CosDictionary& sourceDictionary) const
{
    const auto found = copiedDictionaries_.find(&sourceDictionary);
    return found == copiedDictionaries_.end() ? nullptr : found->second;
}

// Returns the new pages in the order of the indices. Their dictionaries carry no Parent, so the
// caller has to place them in a page tree.
std::vector<PageLeaf> PageImporter::importPages(const std::vector<std::int64_t>& indices)
{
    std::vector<std::shared_ptr<PdfPage>> pages;
    pages.reserve(indices.size());
    for (const std::int64_t index : indices) {
        pages.push_back(source_.page(index));
    }
    // Must come before any copying, because pushDictionary reads includedFields_ to decide whether
    // a dictionary's kids are pruned.
    if (documentData_) {
        prepareForms(pages);
    }
    std::vector<PageLeaf> leaves;
    leaves.reserve(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto target = std::make_shared<CosDictionary>();
        const CosReference reference = allocate_(target);
        const auto& sourceDictionary = pages[i]->dictionary();
        // A reference to this page found anywhere in the copied content now leads to the new page.
        // Without this entry copyTarget would turn it into null.
        if (const auto loadedAs = cos_.referenceTo(*sourceDictionary)) {
            copiedReferences_[*loadedAs] = std::make_shared<CosReference>(reference);
        }
        copiedDictionaries_[sourceDictionary.get()] = target;
        held_.push_back(sourceDictionary);
        // When an index is listed twice, the later copy replaces the earlier one here, so
        // destinations lead to the last.
        importedPages_.insert_or_assign(indices[i], reference);
        leaves.push_back({ reference, std::move(target), false, true });
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const PdfPage& page = *pages[i];
        CosDictionary& target = *leaves[i].dictionary;
        for (const auto& [key, value] : *page.dictionary()) {
            // Parent belongs to the source's page tree, which is not copied.
            if (key != "Parent") {
                target.set(key, copyValue(value));
            }
        }
        target.set("Type", std::make_shared<CosName>("Page"));
        // Resources, boxes and rotation may be inherited from the source's tree nodes, which stay
        // behind, so values the page lacks are written onto it.
        if (!target.containsKey("Resources")) {
            const auto resources = page.resources();
            held_.push_back(resources);
            const auto loadedAs = cos_.referenceTo(*resources);
            // Going through the reference, where there is one, lets pages that inherit the same
            // resources share a single copy.
            target.set("Resources", copyValue(loadedAs ? std::make_shared<CosReference>(*loadedAs) : CosObjectPtr(resources)));
        }
        const PdfRect media = page.mediaBox();
        if (!target.containsKey("MediaBox")) {
            target.set("MediaBox", rectArray(media));
        }
        if (!target.containsKey("CropBox")) {
            // A missing CropBox means the MediaBox, so it is written only when it differs. Rotate
            // is likewise left out when it is 0.
            if (const PdfRect crop = page.cropBox(); !(crop == media)) {
                target.set("CropBox", rectArray(crop));
            }
        }
        if (!target.containsKey("Rotate") && page.rotation() != 0) {
            target.set("Rotate", std::make_shared<CosInteger>(page.rotation()));
        }
    }
    return leaves;
}

// Copies a value completely before returning. It has a stack of its own, so finishStream can call
// it while another drain is under way.
CosObjectPtr PageImporter::copyValue(const CosObjectPtr& value)
{
    std::vector<Frame> stack;
    CosObjectPtr copy = enter(value, stack);
    drain(stack);
    return copy;
}

// Returns the copy at once, with containers still empty, and pushes a frame for drain to fill
// them. The caller can thus store a copy before its content exists.
CosObjectPtr PageImporter::enter(const CosObjectPtr& value, std::vector<Frame>& stack)
{
    if (!value) {
        return CosNull::instance();
    }
    switch (value->kind()) {
    case CosKind::reference: {
        const auto reference = std::static_pointer_cast<CosReference>(value);
        // Also finds objects that are still being filled, which is what ends a cycle of
        // references.
        if (const auto done = copiedReferences_.find(*reference); done != copiedReferences_.end()) {
            return done->second;
        }
        return copyTarget(reference, stack);
    }
    case CosKind::stream:
        // PDF requires streams to be indirect, so even a stream held directly comes back as a
        // reference.
        return copyStream(nullptr, std::static_pointer_cast<CosStream>(value), stack);
    case CosKind::dictionary: {
        const auto dictionary = std::static_pointer_cast<CosDictionary>(value);
        if (auto done = copyOf(*dictionary)) {
            return done;
        }
        auto target = std::make_shared<CosDictionary>();
        pushDictionary(dictionary, target, stack);
        return target;
    }
    case CosKind::array: {
        auto target = std::make_shared<CosArray>();
        // Unlike dictionaries, arrays are not remembered by address; only a reference to one is.
        stack.push_back({ value, nullptr, value->as<CosArray>(), nullptr, target });
        return target;
    }
    case CosKind::string: {
        const auto& text = value->to<CosString>();
        return std::make_shared<CosString>(text.bytes(), text.isHex());
    }
    default:
        // Names, numbers, booleans and null are shared with the source, not duplicated.
        return value;
    }
}

// Copies what a reference leads to and records the result under that reference. Dictionaries and
// streams become new indirect objects; other values take the place of the reference itself.
CosObjectPtr PageImporter::copyTarget(const std::shared_ptr<CosReference>& reference, std::vector<Frame>& stack)
{
    const CosObjectPtr resolved = resolve(reference);
    CosObjectPtr copy;
    if (const auto dictionary = cosCast<CosDictionary>(resolved)) {
        if (const auto type = dictionary->typeName(); type == "Page" || type == "Pages") {
            // Pages not imported and the source's page tree stay behind.
            copy = CosNull::instance();
        } else {
            auto target = std::make_shared<CosDictionary>();
            copy = std::make_shared<CosReference>(allocate_(target));
            // Recorded before the dictionary is filled, so an entry that leads back here finds
            // this reference and does not start a second copy.
            copiedReferences_[*reference] = copy;
            pushDictionary(dictionary, target, stack);
            return copy;
        }
    } else if (const auto stream = cosCast<CosStream>(resolved)) {
        return copyStream(reference, stream, stack);
    } else if (resolved->is<CosNull>()) {
        copy = CosNull::instance();
    } else {
        copy = enter(resolved, stack);
    }
    copiedReferences_[*reference] = copy;
    return copy;
}

CosObjectPtr PageImporter::copyStream(
    const std::shared_ptr<CosReference>& reference, const std::shared_ptr<CosStream>& stream, std::vector<Frame>& stack)
{
    // The payload is set now, while the dictionary starts empty and is filled later by drain.
    auto target = std::make_shared<CosStream>(std::make_shared<CosDictionary>(), storedPayload(cos_, *stream));
    auto copy = std::make_shared<CosReference>(allocate_(target));
    // A stream held directly has no source reference to record.
    if (reference) {
        copiedReferences_[*reference] = copy;
    }
    Frame frame { stream, stream->dictionary().get(), nullptr, target->dictionary() };
    frame.targetStream = target;
    stack.push_back(std::move(frame));
    return copy;
}

void PageImporter::pushDictionary(
    const std::shared_ptr<CosDictionary>& source, const std::shared_ptr<CosDictionary>& target, std::vector<Frame>& stack)
{
    copiedDictionaries_[source.get()] = target;
    // copiedDictionaries_ is keyed by raw address. Holding the source keeps that address from
    // being reused by another dictionary during the import.
    held_.push_back(source);
    Frame frame { source, source.get(), nullptr, target };
    if (documentData_) {
        const auto* kind = resolve(source->get("S"))->as<CosName>();
        frame.goTo = kind != nullptr && kind->value() == "GoTo";
        frame.includedField = includedFields_.contains(source.get());
    }
    stack.push_back(std::move(frame));
}

// Fills containers until the stack is empty, always working on the newest. A nested container is
// thus finished before its parent continues, at the index saved in next.
void PageImporter::drain(std::vector<Frame>& stack)
{
    while (!stack.empty()) {
        Frame& top = stack.back();
        const std::size_t size = top.items != nullptr ? top.items->size() : top.entries->size();
        if (top.next >= size) {
            if (top.targetStream) {
                // These are copied out because pop_back destroys the frame that holds them.
                const CosObjectPtr source = top.source;
                const auto target = top.targetStream;
                stack.pop_back();
                // Has to wait until all entries are copied, since it replaces some of them.
                finishStream(source->to<CosStream>(), *target);
            } else {
                stack.pop_back();
            }
            continue;
        }
        const std::size_t i = top.next++;
        if (top.items != nullptr) {
            const CosObjectPtr& item = top.items->at(i);
            if (top.prunedKids) {
                const auto* kid = resolve(item)->as<CosDictionary>();
                // Kids outside the chosen fields are dropped entirely, leaving no null in their
                // place.
                if (kid == nullptr || !includedFields_.contains(kid)) {
                    continue;
                }
            }
            // Taken out of the frame first: enter may push onto the stack and move its frames,
            // after which top no longer refers to anything valid.
            const auto target = top.targetArray;
            target->add(enter(item, stack));
            continue;
        }
        const auto& [key, value] = top.entries->entries()[i];
        const auto target = top.targetDictionary;
        // The source's length is not carried over; finishStream writes one that matches the new
        // payload.
        if (top.targetStream && key == "Length") {
            continue;
        }
        // D is a destination only inside a GoTo action. Elsewhere the same key can mean something
        // else and is copied as it stands.
        if (documentData_ && (key == "Dest" || (key == "D" && top.goTo))) {
            target->set(key, copyDestination(value));
            continue;
        }
        if (documentData_ && key == "Kids" && top.includedField) {
            const auto kids = cosCast<CosArray>(resolve(value));
            // When Kids is not an array, the field's copy has no Kids entry.
            if (kids) {
                auto pruned = std::make_shared<CosArray>();
                target->set(key, pruned);
                Frame frame { kids, nullptr, kids.get(), nullptr, pruned };
                frame.prunedKids = true;
                stack.push_back(std::move(frame));
            }
            continue;
        }
        target->set(key, enter(value, stack));
    }
}

// Removes Crypt from the filter list with its parameters and sets the length. For Filter [Crypt
// FlateDecode] and DecodeParms [null P], kept holds index 1, and the copy has [FlateDecode] and
// [P].
void PageImporter::finishStream(const CosStream& source, CosStream& target)
{
    CosDictionary& entries = *target.dictionary();
    const CosObjectPtr filter = resolve(source.dictionary()->get("Filter"));
    std::vector<CosObjectPtr> filters;
    if (const auto* names = filter->as<CosArray>()) {
        filters = names->items();
    } else if (filter->is<CosName>()) {
        filters.push_back(filter);
    }
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < filters.size(); ++i) {
        const auto* name = resolve(filters[i])->as<CosName>();
        // An entry that is not a name is kept, so only filters known to be Crypt disappear.
        if (name == nullptr || name->value() != "Crypt") {
            kept.push_back(i);
        }
    }
    if (kept.size() != filters.size()) {
        if (kept.empty()) {
            entries.remove("Filter");
            entries.remove("DecodeParms");
        } else {
            auto remaining = std::make_shared<CosArray>();
            for (const std::size_t i : kept) {
                remaining->add(copyValue(filters[i]));
            }
            entries.set("Filter", remaining);
            if (const auto parameters = cosCast<CosArray>(resolve(source.dictionary()->get("DecodeParms")))) {
                auto at = std::make_shared<CosArray>();
                for (const std::size_t i : kept) {
                    // The parameters are matched to filters by position. A list shorter than the
                    // filters is filled up with null.
                    at->add(i < parameters->size() ? copyValue(parameters->at(i)) : CosNull::instance());
                }
                entries.set("DecodeParms", at);
            } else {
                // A value that is not an array cannot be matched to the remaining filters by
                // position.
                entries.remove("DecodeParms");
            }
        }
    }
    entries.set("Length", std::make_shared<CosInteger>(static_cast<std::int64_t>(target.data().size())));
}

// Builds an explicit destination array for the new document. If pages 4 and 7 are imported, a
// destination on page 7 gets that page's new reference, while one on page 5 gets null but keeps
// its fit type and parameters.
CosObjectPtr PageImporter::copyDestination(const CosObjectPtr& value)
{
    const auto destination = PdfDestination::parse(source_, value);
    if (!destination) {
        return CosNull::instance();
    }
    auto array = std::make_shared<CosArray>();
    const auto page = importedPages_.find(destination->pageIndex);
    array->add(page == importedPages_.end() ? CosObjectPtr(CosNull::instance()) : std::make_shared<CosReference>(page->second));
    array->add(std::make_shared<CosName>(destination->fitType));
    for (const auto& parameter : destination->parameters) {
        // A parameter without a value stays in the array as null, so those after it keep their
        // positions.
        array->add(parameter ? CosObjectPtr(std::make_shared<CosReal>(*parameter)) : CosNull::instance());
    }
    return array;
}

// Marks a field and everything below it as belonging in the target, using a list of pending fields
// in place of recursion.
void PageImporter::includeWithDescendants(const CosObjectPtr& field)
{
    std::vector<CosObjectPtr> pending { field };
    while (!pending.empty()) {
        const auto dictionary = cosCast<CosDictionary>(resolve(pending.back()));
        pending.pop_back();
        // A field already marked is not entered again, which ends loops in Kids.
        if (!dictionary || !includedFields_.insert(dictionary.get()).second) {
            continue;
        }
        held_.push_back(dictionary);
        if (const auto kids = cosCast<CosArray>(resolve(dictionary->get("Kids")))) {
            // Reversed, so that kids are taken in their order.
            pending.insert(pending.end(), kids->items().rbegin(), kids->items().rend());
        }
    }
}

// Chooses the fields that go along with the pages and collects their roots. Widgets on the pages
// bring in their ancestors; if every page is imported, all listed fields come too, even those with
// no widget.
void PageImporter::prepareForms(const std::vector<std::shared_ptr<PdfPage>>& pages)
{
    std::unordered_set<const CosDictionary*> listed;
    std::unordered_set<const CosDictionary*> distinctPages;
    for (const auto& page : pages) {
        distinctPages.insert(page->dictionary().get());
    }
    // Counts distinct pages, so importing page 0 twice from a two-page document does not pass for
    // the whole document.
    if (static_cast<std::int64_t>(distinctPages.size()) == source_.pageCount()) {
        const auto form = cosCast<CosDictionary>(resolve(source_.catalog()->get("AcroForm")));
        const auto fields = form ? cosCast<CosArray>(resolve(form->get("Fields"))) : nullptr;
        if (fields) {
            for (const CosObjectPtr& entry : *fields) {
                const auto root = cosCast<CosDictionary>(resolve(entry));
                // A field listed twice becomes a root only once.
                if (root && listed.insert(root.get()).second) {
                    rootFields_.push_back(root);
                    includeWithDescendants(root);
                }
            }
        }
    }
    for (const auto& page : pages) {
        for (const auto& annotation : *page->annotations()) {
            if (dynamic_cast<const PdfWidgetAnnotation*>(annotation.get()) == nullptr) {
                continue;
            }
            std::shared_ptr<CosDictionary> current = annotation->dictionary();
            std::unordered_set<const CosDictionary*> walked;
            // Climbs from the widget to its root and marks each step. Siblings are not marked: if
            // a field has widgets on pages 1 and 2 and only page 1 is imported, its copied Kids
            // hold just the first. A Parent chain that loops ends the walk without adding a root.
            while (walked.insert(current.get()).second) {
                includedFields_.insert(current.get());
                held_.push_back(current);
                const auto parent = cosCast<CosDictionary>(resolve(current->get("Parent")));
                if (!parent) {
                    // Several widgets may share a root, and it may already come from the form's
                    // own list, so it is added only the first time.
                    if (listed.insert(current.get()).second) {
                        rootFields_.push_back(current);
                    }
                    break;
                }
                current = parent;
            }
        }
    }
}

} // namespace pdf::detail
