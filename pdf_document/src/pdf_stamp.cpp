/*
 * Draws images onto a page by adding each as an object through the editor's updater, naming it in
 * the stamp's resources and writing the operators that paint it.
 */
#include "pdf_document/pdf_stamp.h"

#include <string>

#include "pdf_document/pdf_editor.h"

namespace pdf {

PdfStamp::PdfStamp(Key, PdfEditor& editor, std::shared_ptr<CosDictionary> resources)
    : editor_(&editor), resources_(std::move(resources))
{
}

std::shared_ptr<CosDictionary> PdfStamp::xobjects()
{
    const CosObjectPtr stored = resources_->get("XObject");
    // A directly stored dictionary belongs to these resources alone and can be edited in place.
    if (auto direct = cosCast<CosDictionary>(stored)) {
        return direct;
    }
    auto own = std::make_shared<CosDictionary>();
    // A referenced dictionary may serve other pages as well, so its entries are copied and the new
    // names go into the copy.
    if (const auto shared = cosCast<CosDictionary>(editor_->document().cos().resolve(stored))) {
        own = std::make_shared<CosDictionary>(shared->entries());
    }
    resources_->set("XObject", own);
    return own;
}

void PdfStamp::image(const PdfEmbeddableImage& image, double x, double y, double width, double height)
{
    const auto dictionary = xobjects();
    std::string name;
    // The empty name forces the first pass; after that, taken names are skipped, so with Im1
    // present the image becomes Im2.
    for (int n = 1; name.empty() || dictionary->containsKey(name); ++n) {
        name = "Im" + std::to_string(n);
    }
    CosIncrementalUpdater& updater = editor_->updater();
    const CosReference reference = updater.addObject(image.toXObject([&updater](CosObjectPtr object) {
        return updater.addObject(std::move(object));
    }));
    dictionary->set(name, std::make_shared<CosReference>(reference));
    writer_.save();
    // An image fills the unit square, so this matrix scales it to width by height with its lower
    // left corner at x, y. The surrounding save and restore keep the scaling away from later
    // drawing.
    writer_.concatMatrix(width, 0, 0, height, x, y);
    writer_.drawXObject(name);
    writer_.restore();
}

} // namespace pdf
