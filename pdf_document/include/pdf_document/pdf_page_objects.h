#pragma once

// What a page draws as objects: one per show operation (text), painted path, image, shading and
// form XObject drawn, the objects of a form following it in content order. Each carries the clip
// in force when it is drawn, as paths mapped into default user space; inside a form the form's
// /BBox is one more clipping rectangle, since nothing of its content shows outside it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf_cos/pdf_matrix.h"
#include "pdf_document/pdf_geometry.h"
#include "pdf_document/pdf_rect.h"
#include "pdf_document/pdf_text_page.h"

namespace pdf {

class PdfDocument;

enum class PdfPathSegmentKind { move, line, curve };

struct PdfPathSegment {
    PdfPathSegmentKind kind = PdfPathSegmentKind::move;
    // The end point.
    PdfPoint point;
    // Curves only: the two control points.
    PdfPoint control1;
    PdfPoint control2;
    // The segment closes its subpath ("h", or the last side of "re").
    bool closes = false;
};

// One clipping path ("W n" or "W* n"), or the text clip of a clipping render mode, whose glyph
// outlines are not read: it has no segments and `text` set.
struct PdfClipPath {
    std::vector<PdfPathSegment> segments;
    bool evenOdd = false;
    bool text = false;
};

// The clip of an object: every path intersected, outermost first. Clips are shared between the
// objects drawn under them and never change.
class PdfClip {
public:
    PdfClip(std::shared_ptr<const PdfClip> outer, PdfClipPath path) : outer_(std::move(outer)), path_(std::move(path)) {}

    [[nodiscard]] const std::shared_ptr<const PdfClip>& outer() const { return outer_; }
    // The innermost path.
    [[nodiscard]] const PdfClipPath& path() const { return path_; }
    // All paths, outermost first.
    [[nodiscard]] std::vector<const PdfClipPath*> paths() const;

private:
    std::shared_ptr<const PdfClip> outer_;
    PdfClipPath path_;
};

enum class PdfPageObjectKind { text, path, image, shading, form };

struct PdfPageObject {
    PdfPageObjectKind kind = PdfPageObjectKind::path;
    // The form object it is drawn in; none on the page itself.
    std::optional<std::size_t> parent;
    // One past its last descendant: the objects of a form are those after it up to here.
    std::size_t end = 0;
    // Forms entered above it: 0 on the page.
    int depth = 0;
    // In default user space. Paths: their points, control points included; images: the unit
    // square; forms: their /BBox; shadings: their /BBox or else the clip's bounds; text: the glyph
    // boxes (none when nothing was shown).
    std::optional<PdfRect> bounds;
    // The space of the container (the page, or the form it is in) to default user space.
    PdfMatrix toPage = PdfMatrix::identity();
    // Forms: /Matrix then the CTM at the "Do", form space to the container's space.
    PdfMatrix matrix = PdfMatrix::identity();
    // Text: the render mode; -1 for other objects.
    int renderMode = -1;
    // Text: the index of its text object in the text page of the same reading.
    std::optional<std::size_t> textObject;
    // Images and forms: the XObject's resource name; none for inline images.
    std::optional<std::string> resourceName;
    // None when nothing clips it.
    std::shared_ptr<const PdfClip> clip;
};

class PdfPageObjects {
public:
    // Reads page `pageIndex` as PdfTextPage::of does (the same limits and failures).
    [[nodiscard]] static PdfPageObjects of(PdfDocument& document, std::int64_t pageIndex, const PdfContentBudget& budget = {});

    explicit PdfPageObjects(std::vector<PdfPageObject> objects) : objects_(std::move(objects)) {}

    [[nodiscard]] const std::vector<PdfPageObject>& objects() const { return objects_; }
    // The objects of the page itself (no parent), or of a form object, in content order.
    [[nodiscard]] std::vector<std::size_t> childrenOf(std::optional<std::size_t> form) const;

private:
    std::vector<PdfPageObject> objects_;
};

// Both views of one page from one reading of its content.
struct PdfPageContent {
    PdfTextPage text;
    PdfPageObjects objects;

    [[nodiscard]] static PdfPageContent read(PdfDocument& document, std::int64_t pageIndex, const PdfContentBudget& budget = {});
};

} // namespace pdf
