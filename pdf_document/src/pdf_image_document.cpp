#include "pdf_document/pdf_image_document.h"

#include <vector>

#include "new_page_tree_file.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/content_writer.h"

namespace pdf {

Bytes PdfImageDocument::fromImages(std::span<const PdfEmbeddableImage> images, double dpi)
{
    if (images.empty()) {
        throw ArgumentError("images", "provide at least one image", "[]");
    }
    if (!(dpi > 0)) {
        throw ArgumentError("dpi", "must be positive", shortestRealText(dpi));
    }
    detail::NewPageTreeFile file;
    CosDocumentBuilder& builder = file.builder();
    const PdfAddObject add = [&builder](CosObjectPtr object) { return builder.add(std::move(object)); };
    for (const PdfEmbeddableImage& image : images) {
        const PdfPageSize size { image.width() * 72.0 / dpi, image.height() * 72.0 / dpi };
        const CosReference xobject = builder.add(image.toXObject(add));

        ContentWriter writer;
        writer.save();
        writer.concatMatrix(size.width, 0, 0, size.height, 0, 0);
        writer.drawXObject("Im0");
        writer.restore();
        Bytes content = writer.takeBytes();
        auto contentDictionary = std::make_shared<CosDictionary>();
        contentDictionary->set("Length", std::make_shared<CosInteger>(static_cast<std::int64_t>(content.size())));
        const CosReference contents = builder.add(std::make_shared<CosStream>(std::move(contentDictionary), std::move(content)));

        auto xobjects = std::make_shared<CosDictionary>();
        xobjects->set("Im0", std::make_shared<CosReference>(xobject));
        auto resources = std::make_shared<CosDictionary>();
        resources->set("XObject", std::move(xobjects));
        auto page = file.newPage(size);
        page->set("Resources", std::move(resources));
        page->set("Contents", std::make_shared<CosReference>(contents));
        file.addPage(std::move(page));
    }
    return file.build();
}

Bytes PdfImageDocument::fromImageBytes(std::span<const ByteView> imageBytes, double dpi)
{
    std::vector<PdfEmbeddableImage> images;
    images.reserve(imageBytes.size());
    for (const ByteView bytes : imageBytes) {
        images.push_back(PdfEmbeddableImage::decode(bytes));
    }
    return fromImages(images, dpi);
}

} // namespace pdf
