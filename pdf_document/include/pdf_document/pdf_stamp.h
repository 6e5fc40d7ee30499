#pragma once

// The drawing surface handed to a page stamp: what is drawn collects in its content writer, and
// the images it draws go into the page's own resources through the editor's update.

#include <memory>

#include "pdf_cos/cos_object.h"
#include "pdf_document/content_writer.h"
#include "pdf_document/image.h"

namespace pdf {

class PdfEditor;

class PdfStamp {
    struct Key { };
    friend class PdfEditor;

public:
    // `resources` is a /Resources dictionary that belongs to the stamped page alone.
    PdfStamp(Key, PdfEditor& editor, std::shared_ptr<CosDictionary> resources);
    PdfStamp(const PdfStamp&) = delete;
    PdfStamp& operator=(const PdfStamp&) = delete;

    [[nodiscard]] PdfEditor& editor() const { return *editor_; }
    [[nodiscard]] const std::shared_ptr<CosDictionary>& resources() const { return resources_; }
    [[nodiscard]] ContentWriter& writer() { return writer_; }

    // Draws the image into the rectangle whose lower-left corner is (x, y), in page user space.
    // The image is named Im1, Im2, … after the names the page already uses.
    void image(const PdfEmbeddableImage& image, double x, double y, double width, double height);

private:
    // The page's /XObject dictionary, made a direct dictionary of its own first so that one shared
    // with other pages is never changed.
    [[nodiscard]] std::shared_ptr<CosDictionary> xobjects();

    PdfEditor* editor_;
    std::shared_ptr<CosDictionary> resources_;
    ContentWriter writer_;
};

} // namespace pdf
