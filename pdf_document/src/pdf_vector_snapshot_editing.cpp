// The editor's vector snapshots: a page region captured with what it draws, and pasted as a stamp.
#include <cmath>

#include "annotation_objects.h"
#include "detached_copy.h"
#include "pdf_document/pdf_annotation.h"
#include "pdf_document/pdf_editor.h"
#include "pdf_document/pdf_vector_snapshot.h"

namespace pdf {
namespace {

// Integers without a fraction (-0 as 0), anything else in its shortest round-trip decimals.
std::string fmtNum(double value)
{
    // Negative zero compares equal to zero, so it is replaced by plain 0.0 and no minus sign
    // reaches the text. The trimming below turns `72.0` into `72`.
    std::string text = shortestRealText(value == 0 ? 0.0 : value);
    if (text.ends_with(".0")) {
        text.resize(text.size() - 2);
    }
    return text;
}

// Rectangles that merely share an edge do not overlap: with a region from 0 to 100, an annotation
// whose left side is at 100 is left out.
bool overlaps(const PdfRect& a, const PdfRect& region)
{
    return !(a.right <= region.left || a.left >= region.right || a.top <= region.bottom || a.bottom >= region.top);
}

// The appearances of the visible annotations over the region, drawn in page space; none when
// there is no such annotation (the resources then stay as they were).
std::optional<Bytes> snapshotAnnotations(
    PdfPage& page, const PdfRect& region, detail::DetachedCopier& copier, CosDictionary& resources)
{
    CosDocument& cos = page.document().cos();
    auto xobjects = std::make_shared<CosDictionary>();
    if (const auto* existing = resources.get("XObject") ? resources.get("XObject")->as<CosDictionary>() : nullptr) {
        // The entries are copied first and put back into `resources` at the end, once at least one
        // annotation has been taken.
        xobjects = std::make_shared<CosDictionary>(existing->entries());
    }
    ContentWriter content;
    int counter = 0;
    bool taken = false;
    for (const auto& annotation : *page.annotations()) {
        const auto& dictionary = *annotation->dictionary();
        if ((annotation->flags() & (PdfAnnotation::kHidden | PdfAnnotation::kNoView)) != 0 || annotation->subtype() == "Popup") {
            continue;
        }
        // Replies are left out; annotations grouped with another are taken.
        if (dictionary.containsKey("IRT") && annotation->replyType().value_or("R") == "R") {
            continue;
        }
        if (annotation->stateModel()) {
            continue;
        }
        const auto appearance = annotation->normalAppearance();
        const PdfRect& rect = annotation->rect();
        // Written as `!(x > 0)`, the size tests reject NaN as well as zero and negative sizes.
        if (!appearance || !(rect.width() > 0) || !(rect.height() > 0) || !overlaps(rect, region)) {
            continue;
        }
        const auto box = pdfRectFrom(cos, appearance->dictionary()->get("BBox"));
        if (!box) {
            continue;
        }
        // Drawing a form applies the form's own Matrix, so `m` has to cover just the remaining
        // step, from the transformed BBox to the annotation's rectangle.
        const PdfMatrix m = fitFormToRect(*box, detail::formMatrix(cos, *appearance), rect);
        // The name must be unused in `xobjects`, because the page content still draws its own
        // XObjects by the names already there.
        const std::string name = detail::freeResourceName(*xobjects, "SnapAnnot", counter);
        xobjects->set(name, copier.copy(appearance));
        content.save();
        content.concatMatrix(m.a(), m.b(), m.c(), m.d(), m.e(), m.f());
        content.drawXObject(name);
        content.restore();
        taken = true;
    }
    if (!taken) {
        return std::nullopt;
    }
    resources.set("XObject", std::move(xobjects));
    return content.takeBytes();
}

} // namespace

// Takes the page's whole content, not a cut-out. The region chooses the annotations and sets the
// matrix and size; the cropping happens on pasting, through the BBox of the form made there.
PdfVectorSnapshot PdfEditor::captureVectorSnapshot(std::int64_t pageIndex, const PdfRect& region)
{
    const auto page = document_->page(pageIndex);
    detail::DetachedCopier copier = detail::snapshotCopier(document_->cos());
    Bytes content = page->contentBytes();
    auto resources = cosCast<CosDictionary>(copier.copy(page->resources()));
    if (!resources) {
        resources = std::make_shared<CosDictionary>();
    }
    if (const auto annotations = snapshotAnnotations(*page, region, copier, *resources)) {
        // The annotations are placed in page space, so the page content is enclosed in q and Q to
        // keep its transformations and other graphics state from leaking into them. The line
        // breaks separate Q from whatever token the content ends with.
        Bytes wrapped = { 'q', '\n' };
        wrapped.insert(wrapped.end(), content.begin(), content.end());
        wrapped.insert(wrapped.end(), { '\n', 'Q', '\n' });
        wrapped.insert(wrapped.end(), annotations->begin(), annotations->end());
        content = std::move(wrapped);
    }
    const double w = region.width();
    const double h = region.height();
    PdfVectorSnapshot snapshot;
    snapshot.content = std::move(content);
    snapshot.resources = std::move(resources);
    // The matrix moves the region to the origin, turned the way the page is viewed, and a quarter
    // turn swaps width and height. For rotation 90 and a region from (100, 200) to (300, 250), x
    // becomes y - 200 and y becomes 300 - x: the corner (100, 200) lands on (0, 200), the top left
    // of a 50 by 200 box.
    switch (page->rotation()) {
    case 90:
        snapshot.matrix = PdfMatrix(0, -1, 1, 0, -region.bottom, region.right);
        snapshot.width = h;
        snapshot.height = w;
        break;
    case 180:
        snapshot.matrix = PdfMatrix(-1, 0, 0, -1, region.right, region.top);
        snapshot.width = w;
        snapshot.height = h;
        break;
    case 270:
        snapshot.matrix = PdfMatrix(0, 1, -1, 0, region.top, -region.left);
        snapshot.width = h;
        snapshot.height = w;
        break;
    default:
        snapshot.matrix = PdfMatrix(1, 0, 0, 1, -region.left, -region.bottom);
        snapshot.width = w;
        snapshot.height = h;
        break;
    }
    return snapshot;
}

// Builds two nested forms: an inner one holding the snapshot at its own size, and the stamp's
// appearance, which scales it into the target. Returns -1, with nothing added, if either size is
// not positive.
std::int64_t PdfEditor::pasteVectorSnapshot(std::int64_t pageIndex, const PdfRect& target, const PdfVectorSnapshot& snapshot)
{
    if (!(snapshot.width > 0) || !(snapshot.height > 0) || !(target.width() > 0) || !(target.height() > 0)) {
        return -1;
    }
    const PdfMatrix& m = snapshot.matrix;
    // The snapshot's matrix goes in front of its content, so the captured region lands on the
    // form's BBox, which starts at (0, 0) and clips away the rest of the page.
    const std::string head = "q " + fmtNum(m.a()) + " " + fmtNum(m.b()) + " " + fmtNum(m.c()) + " " + fmtNum(m.d()) + " "
        + fmtNum(m.e()) + " " + fmtNum(m.f()) + " cm\n";
    Bytes formContent(head.begin(), head.end());
    formContent.insert(formContent.end(), snapshot.content.begin(), snapshot.content.end());
    formContent.insert(formContent.end(), { '\n', 'Q' });

    auto formDictionary = std::make_shared<CosDictionary>();
    formDictionary->set("Type", std::make_shared<CosName>("XObject"));
    formDictionary->set("Subtype", std::make_shared<CosName>("Form"));
    formDictionary->set("BBox", detail::rectArray({ 0, 0, snapshot.width, snapshot.height }));
    // Working on a copy keeps the snapshot itself unchanged, so it can be pasted again.
    formDictionary->set("Resources", detail::copyDetached(std::const_pointer_cast<CosDictionary>(snapshot.resources)));
    formDictionary->set("Length", std::make_shared<CosInteger>(static_cast<std::int64_t>(formContent.size())));
    // Streams in a PDF have to be indirect objects, so those nested in the resources are added on
    // their own before the form that needs them.
    detail::hoistStreams(formDictionary, [this](CosObjectPtr object) { return addObject(std::move(object)); });
    const CosReference form = addObject(std::make_shared<CosStream>(formDictionary, std::move(formContent)));

    ContentWriter appearance;
    appearance.save();
    // The two axes scale independently, so a target of other proportions stretches the picture. A
    // 100 by 50 snapshot in a 200 by 100 target at (50, 60) is doubled and moved by (50, 60).
    appearance.concatMatrix(target.width() / snapshot.width, 0, 0, target.height() / snapshot.height, target.left, target.bottom);
    appearance.drawXObject("Cap");
    appearance.restore();
    auto annotation = detail::markupDict("Stamp", target, 0);
    annotation->set("OstrelPdfVectorSnapshot", CosBoolean::of(true));
    auto xobjects = std::make_shared<CosDictionary>();
    xobjects->set("Cap", std::make_shared<CosReference>(form));
    addAnnotation(pageIndex, std::move(annotation),
        detail::form(target, appearance, detail::resources(nullptr, nullptr, std::move(xobjects))));
    // This is the number of the inner form, not of the annotation.
    return form.objectNumber();
}

} // namespace pdf
