// The editor's changes to annotations already on a page: moving, removing, re-wording, flattening.
#include <unordered_set>

#include "annotation_objects.h"
#include "page_annotation_list.h"
#include "pdf_document/pdf_annotation.h"
#include "pdf_document/pdf_editor.h"

namespace pdf {
namespace {

// The number pairs of a point array mapped, as reals; none unless every element is a number. An
// unpaired last number is dropped.
std::shared_ptr<CosArray> mapPoints(CosDocument& cos, const CosObjectPtr& value, double dx, double dy)
{
    const auto array = cosCast<CosArray>(cos.resolve(value));
    if (!array) {
        return nullptr;
    }
    // All elements are checked before anything is built, so one bad element gives null and the
    // caller can keep the original array untouched.
    std::vector<double> numbers;
    for (const CosObjectPtr& item : *array) {
        const CosObjectPtr number = cos.resolve(item);
        if (const auto* integer = number->as<CosInteger>()) {
            numbers.push_back(static_cast<double>(integer->value()));
        } else if (const auto* real = number->as<CosReal>()) {
            numbers.push_back(real->value());
        } else {
            return nullptr;
        }
    }
    // The result is a new array, so another object that shares the old one is not altered. With dx
    // 5 and dy -2, the numbers 10 20 30 40 become 15 18 35 38.
    auto mapped = std::make_shared<CosArray>();
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
        mapped->add(std::make_shared<CosReal>(numbers[i] + dx));
        mapped->add(std::make_shared<CosReal>(numbers[i + 1] + dy));
    }
    return mapped;
}

// Unlinks the annotations and the pop-ups they name from the page.
void unlink(PdfEditor& editor, std::int64_t pageIndex, const std::vector<const PdfAnnotation*>& annotations)
{
    CosDocument& cos = editor.document().cos();
    // Entries are matched by object identity after resolving, so it makes no difference whether
    // the page lists an annotation by reference or directly.
    std::unordered_set<const CosObject*> gone;
    for (const PdfAnnotation* annotation : annotations) {
        gone.insert(annotation->dictionary().get());
        // A pop-up is a separate entry in the page's list and would stay behind without its parent
        // annotation.
        if (const auto popup = cosCast<CosDictionary>(cos.resolve(annotation->dictionary()->get("Popup")))) {
            gone.insert(popup.get());
        }
    }
    if (gone.empty()) {
        return;
    }
    detail::PageAnnotationList(editor, pageIndex).removeWhere(
        [&gone](const CosObjectPtr&, const CosObjectPtr& resolved) { return gone.contains(resolved.get()); });
}

} // namespace

// moveAnnotation and setAnnotationContents edit the annotation's dictionary in place and call this
// last, so that the change is recorded with the object that owns the dictionary.
void PdfEditor::markAnnotationChanged(std::int64_t pageIndex, const std::shared_ptr<CosDictionary>& annotation)
{
    detail::PageAnnotationList(*this, pageIndex).markOwnerChangedFor(annotation);
}

// Shifts the rectangle and every coordinate list by the same offset. The appearance stream needs
// no change: readers fit it to /Rect, whose width and height stay as they were.
void PdfEditor::moveAnnotation(std::int64_t pageIndex, const PdfAnnotation& annotation, double dx, double dy)
{
    CosDocument& cos = document_->cos();
    const auto& dictionary = annotation.dictionary();
    const PdfRect& rect = annotation.rect();
    dictionary->set("Rect", detail::rectArray({ rect.left + dx, rect.bottom + dy, rect.right + dx, rect.top + dy }));
    // These keys hold flat lists of x and y. A value that mapPoints refuses stays as it is, and
    // the move goes on with the remaining keys.
    for (const char* key : { "QuadPoints", "L", "Vertices", "CL" }) {
        if (dictionary->containsKey(key)) {
            if (auto mapped = mapPoints(cos, dictionary->get(key), dx, dy)) {
                dictionary->set(key, std::move(mapped));
            }
        }
    }
    // /InkList is nested, one point array per stroke, so it can't go through the loop above.
    if (const auto inkList = cosCast<CosArray>(cos.resolve(dictionary->get("InkList")))) {
        auto moved = std::make_shared<CosArray>();
        for (const CosObjectPtr& stroke : *inkList) {
            auto mapped = mapPoints(cos, stroke, dx, dy);
            // A stroke that can't be mapped is kept unmoved, which preserves the number and order
            // of strokes.
            moved->add(mapped ? std::move(mapped) : stroke);
        }
        dictionary->set("InkList", std::move(moved));
    }
    markAnnotationChanged(pageIndex, dictionary);
}

void PdfEditor::removeAnnotation(std::int64_t pageIndex, const PdfAnnotation& annotation)
{
    unlink(*this, pageIndex, { &annotation });
}

void PdfEditor::removeAnnotations(std::int64_t pageIndex, std::span<const std::shared_ptr<const PdfAnnotation>> annotations)
{
    // The raw pointers are only borrowed for this call; the caller's shared pointers keep the
    // annotations alive.
    std::vector<const PdfAnnotation*> list;
    for (const auto& annotation : annotations) {
        list.push_back(annotation.get());
    }
    unlink(*this, pageIndex, list);
}

void PdfEditor::setAnnotationContents(std::int64_t pageIndex, const PdfAnnotation& annotation, std::string_view text)
{
    // Empty text removes the key, so that no empty /Contents string is left in the dictionary.
    if (text.empty()) {
        annotation.dictionary()->remove("Contents");
    } else {
        annotation.dictionary()->set("Contents", CosString::fromText(text));
    }
    markAnnotationChanged(pageIndex, annotation.dictionary());
}

// Paints the chosen annotations' appearances into the page content and then takes those
// annotations off the page. Annotations that are filtered out, not viewable or without a drawable
// appearance stay in the list as they were.
void PdfEditor::flattenAnnotations(std::int64_t pageIndex, const std::function<bool(const PdfAnnotation&)>& filter)
{
    CosDocument& cos = document_->cos();
    const auto page = document_->page(pageIndex);
    const auto& pageDictionary = page->dictionary();
    // The page's own /Resources is preferred; without one, the page object supplies the resources
    // in effect.
    auto source = cosCast<CosDictionary>(cos.resolve(pageDictionary->get("Resources")));
    if (!source) {
        source = page->resources();
    }
    // Both dictionaries are copied before names are added, because other pages may share the
    // originals. The entries still point to the same values.
    auto resources = std::make_shared<CosDictionary>(source->entries());
    auto xobjects = std::make_shared<CosDictionary>();
    if (const auto existing = cosCast<CosDictionary>(cos.resolve(resources->get("XObject")))) {
        xobjects = std::make_shared<CosDictionary>(existing->entries());
    }

    ContentWriter content;
    // The earlier content is enclosed in q … Q below; this first line closes it.
    content.restore();
    std::unordered_set<const CosObject*> flattened;
    int counter = 0;
    for (const auto& annotation : *page->annotations()) {
        if (filter && !filter(*annotation)) {
            continue;
        }
        // Hidden and no-view annotations would become visible if they were painted into the
        // content.
        if ((annotation->flags() & (PdfAnnotation::kHidden | PdfAnnotation::kNoView)) != 0 || annotation->subtype() == "Popup") {
            continue;
        }
        const auto appearance = annotation->normalAppearance();
        const auto box = appearance ? pdfRectFrom(cos, appearance->dictionary()->get("BBox")) : std::nullopt;
        const PdfRect& rect = annotation->rect();
        // The negated comparisons also turn away NaN sizes, which a plain test for zero or less
        // would let through.
        if (!box || !(rect.width() > 0) || !(rect.height() > 0)) {
            continue;
        }
        const PdfMatrix m = fitFormToRect(*box, detail::formMatrix(cos, *appearance), rect);
        // The name is chosen against the names already in xobjects, so each form has to be entered
        // there before the next one is named.
        const std::string name = detail::freeResourceName(*xobjects, "FlatAnnot", counter);
        // A stream that is already an indirect object is reused; only a direct one is added to the
        // file.
        const auto known = cos.referenceTo(*appearance);
        xobjects->set(name, std::make_shared<CosReference>(known ? *known : addObject(appearance)));
        content.save();
        content.concatMatrix(m.a(), m.b(), m.c(), m.d(), m.e(), m.f());
        content.drawXObject(name);
        content.restore();
        flattened.insert(annotation->dictionary().get());
    }
    // Leaving here means the page dictionary has not been touched when nothing was drawn.
    if (flattened.empty()) {
        return;
    }
    resources->set("XObject", xobjects);
    pageDictionary->set("Resources", resources);

    // The final order is q, the earlier content, then Q and the new drawing. Without that bracket,
    // a matrix or clip left active by the earlier content would displace or cut the flattened
    // forms.
    auto contents = std::make_shared<CosArray>();
    contents->add(std::make_shared<CosReference>(addContentStream(byteView("q\n"))));
    const CosObjectPtr old = pageDictionary->get("Contents");
    const CosObjectPtr oldResolved = cos.resolve(old);
    if (const auto* parts = oldResolved->as<CosArray>()) {
        for (const CosObjectPtr& part : *parts) {
            contents->add(part);
        }
    } else if (oldResolved->is<CosStream>()) {
        // Content streams have to be indirect objects, so a direct one is added first. A page
        // without content gets just the two new streams.
        contents->add(old->is<CosReference>() ? old : std::make_shared<CosReference>(addObject(oldResolved)));
    }
    const Bytes drawn = content.takeBytes();
    contents->add(std::make_shared<CosReference>(addContentStream(drawn)));
    pageDictionary->set("Contents", std::move(contents));
    // The annotations go only after their drawing is in the page's /Contents, matched by the same
    // dictionary identity that was recorded while drawing.
    detail::PageAnnotationList(*this, pageIndex)
        .removeWhere([&flattened](const CosObjectPtr&, const CosObjectPtr& resolved) { return flattened.contains(resolved.get()); }, true);
    updater_.markChanged(pageDictionary);
}

} // namespace pdf
