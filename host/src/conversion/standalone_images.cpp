/*
 * Finds the places where a page draws images, keeps those that can stand as pictures beside the
 * text, and renders a chosen area as PNG. ImageScanner replays the few content operators that
 * affect position and clipping and records a box for each sufficiently large image.
 * selectStandaloneImages cuts the boxes to the page's crop, weighs them against the text lines and
 * drops repeats. What passes between the steps is boxes, not image data: renderImage draws the
 * region from the page, so its picture shows what the rendering has there.
 */
#include "conversion/standalone_images.h"

#include "conversion/content_operands.h"
#include "conversion/page_space.h"

#include <palvex_pdf/core/memory_pdf_document.h>
#include <palvex_pdf/core/paeth_png_encoder.h>

#include <pdf_cos/cos_document.h>
#include <pdf_cos/cos_object.h>
#include <pdf_cos/pdf_matrix.h>
#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_geometry.h>
#include <pdf_document/pdf_page.h>

#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <set>
#include <string_view>

namespace host {
namespace {

bool finiteRect(const pdf::PdfRect& r)
{
    return std::isfinite(r.left) && std::isfinite(r.bottom) && std::isfinite(r.right) && std::isfinite(r.top);
}

// Wide and high enough to carry as a picture; false for an empty or inverted rectangle.
bool isPictureSized(const pdf::PdfRect& r) { return r.width() >= minImageSide && r.height() >= minImageSide; }

// Overlapping with an area: boxes that only touch share nothing.
bool overlaps(const pdf::PdfRect& a, const pdf::PdfRect& b)
{
    return a.left < b.right && b.left < a.right && a.bottom < b.top && b.bottom < a.top;
}

// The hasArea test comes first because two negative sides, say -3 and -4 from boxes that do not
// meet, would multiply to 12.
double area(const pdf::PdfRect& r) { return hasArea(r) ? r.width() * r.height() : 0; }

// Follows the transform and the clip through the content, starting from the page space matrix so
// that the boxes come out in the same space as the text lines. It refers to the page's document,
// which must outlive it, and serves for one scan, as the result is moved out.
class ImageScanner {
public:
    explicit ImageScanner(const pdf::PdfPage& page)
        : cos_(page.document().cos()), transform_(PageSpace::of(page).userSpaceMatrix())
    {
        xObjects_ = pdf::cosCast<pdf::CosDictionary>(cos_.resolve(page.resources()->get("XObject")));
    }

    std::vector<ImagePlacement> scan(const pdf::Bytes& content)
    {
        scanContent(content, isFollowed, [this](const pdf::ContentOperation& operation) { apply(operation); });
        return std::move(placements_);
    }

private:
    // The current path is not saved with these, as in PDF it is no part of the graphics state.
    struct Saved {
        pdf::PdfMatrix transform;
        std::optional<pdf::PdfRect> clip;
    };

    // Must match the branches of apply, whose last one takes whatever is left for "Do". A name
    // added here without its own branch there would be handled as a drawn object.
    static bool isFollowed(std::string_view name)
    {
        return name == "q" || name == "Q" || name == "cm" || name == "re" || name == "W" || name == "W*" || name == "n" ||
               name == "Do";
    }

    void apply(const pdf::ContentOperation& operation)
    {
        const std::string& name = operation.operatorName();
        OperandStack operands(operation);
        if (name == "q") {
            stack_.push_back({transform_, clip_});
            forgetPath();
        } else if (name == "Q") {
            // A "Q" without its "q" is ignored; reading the back of an empty stack would be
            // undefined.
            if (!stack_.empty()) {
                transform_ = stack_.back().transform;
                clip_ = stack_.back().clip;
                stack_.pop_back();
                forgetPath();
            }
        } else if (name == "cm") {
            // The new matrix acts before the current one: under a scale of 2, a shift by 10 moves
            // things by 20. Operands that form no matrix leave the transform as it was.
            if (const auto matrix = matrixOperands(operands)) {
                transform_ = matrix->concat(transform_);
            }
        } else if (name == "re") {
            rectangle(operands);
        } else if (name == "W" || name == "W*") {
            // Only marks the path, since in PDF the clip takes effect after the operator that ends
            // it. In "re W n" the rectangle is stored, marked and then applied at "n".
            clipPending_ = true;
        } else if (name == "n") {
            // The clip can shrink here but not grow; "Q" brings back the wider one.
            if (clipPending_ && pathRect_) {
                clip_ = clip_ ? clip_->intersect(*pathRect_) : *pathRect_;
            }
            forgetPath();
        } else {
            drawObject(operands);
        }
    }

    void forgetPath()
    {
        pathRect_.reset();
        clipPending_ = false;
    }

    // Only the last rectangle of a path counts.
    void rectangle(OperandStack& operands)
    {
        double values[4];
        // Operands come off the stack last first, so the array is filled from its end. A missing
        // number leaves the earlier rectangle in place.
        for (int i = 3; i >= 0; --i) {
            const auto value = operands.number();
            if (!value) {
                return;
            }
            values[i] = *value;
        }
        // Width and height may be negative: 100 50 -30 20 gives x from 70 to 100 and y from 50 to
        // 70.
        const pdf::PdfRect rect = pdf::PdfRect::normalized(values[0], values[1], values[0] + values[2], values[1] + values[3]);
        // Transformed now, because a later "cm" must not move a path already built. A rotated
        // rectangle becomes its upright bounding box.
        pathRect_ = pdf::boundsUnderMatrix(transform_, rect);
    }

    void drawObject(OperandStack& operands)
    {
        if (placements_.size() >= maxImagePlacements) {
            return;
        }
        const auto name = operands.name();
        if (!name || !isImage(*name)) {
            return;
        }
        // PDF draws an image into the unit square, so the transform alone gives its place. With
        // 200 0 0 100 50 600 the box runs from 50 to 250 across and from 600 to 700 up.
        pdf::PdfRect rect = pdf::boundsUnderMatrix(transform_, pdf::PdfRect{0, 0, 1, 1});
        if (clip_) {
            rect = rect.intersect(*clip_);
        }
        if (finiteRect(rect) && isPictureSized(rect)) {
            placements_.push_back({rect});
        }
    }

    bool isImage(const std::string& resource)
    {
        if (!xObjects_) {
            return false;
        }
        const auto stream = pdf::cosCast<pdf::CosStream>(cos_.resolve(xObjects_->get(resource)));
        const auto subtype = stream ? pdf::cosCast<pdf::CosName>(cos_.resolve(stream->dictionary()->get("Subtype"))) : nullptr;
        return subtype && subtype->value() == "Image";
    }

    pdf::CosDocument& cos_;
    std::shared_ptr<pdf::CosDictionary> xObjects_;
    pdf::PdfMatrix transform_;
    std::optional<pdf::PdfRect> clip_;
    std::vector<Saved> stack_;
    std::optional<pdf::PdfRect> pathRect_;
    bool clipPending_ = false;
    std::vector<ImagePlacement> placements_;
};

} // namespace

std::vector<ImagePlacement> imagePlacements(const pdf::PdfPage& page)
{
    try {
        return ImageScanner(page).scan(page.contentBytes());
    } catch (const std::exception&) {
        // Pictures found before the content broke off are dropped too: a page read halfway
        // would place them without what was drawn over them.
        return {};
    }
}

bool liesMostlyInside(const pdf::PdfRect& line, const pdf::PdfRect& picture)
{
    return area(line.intersect(picture)) >= 0.85 * area(line);
}

std::vector<ImagePlacement> standaloneImages(const pdf::PdfPage& page, const std::vector<TextLine>& lines)
{
    return selectStandaloneImages(imagePlacements(page), PageSpace::of(page).bounds(), lines);
}

std::vector<ImagePlacement> selectStandaloneImages(const std::vector<ImagePlacement>& placements, const pdf::PdfRect& crop,
                                                   const std::vector<TextLine>& lines)
{
    std::vector<ImagePlacement> kept;
    std::set<std::array<double, 4>> keys;
    for (const ImagePlacement& placement : placements) {
        const pdf::PdfRect visible = placement.bounds.intersect(crop);
        if (!isPictureSized(visible)) {
            continue;
        }
        // On a crop of 600 by 800 with its bottom at 0, this means a top edge above 600 and a
        // width under 210. Such a picture is kept even if text crosses it.
        const bool headerLogo = visible.top > crop.top - 0.25 * crop.height() && visible.width() < 0.35 * crop.width();
        if (!headerLogo) {
            // A line may lie clear of the picture or mostly inside it; one that crosses its edge
            // rules the picture out. A page without lines passes.
            const bool coversItsLines = std::all_of(lines.begin(), lines.end(), [&](const TextLine& line) {
                return !overlaps(line.bounds, visible) || liesMostlyInside(line.bounds, visible);
            });
            if (!coversItsLines) {
                continue;
            }
        }
        // std::round takes halves away from zero.
        const std::array<double, 4> key{std::round(visible.left), std::round(visible.bottom), std::round(visible.width()),
                                        std::round(visible.height())};
        // Boxes that agree after rounding to whole points are one picture: left edges of 71.8 and
        // 72.2 both count as 72. The first is kept, with its unrounded bounds.
        if (keys.insert(key).second) {
            kept.push_back({visible});
        }
    }
    return kept;
}

std::optional<app::SecureBytes> renderImage(const PageRendering& page, const pdf::PdfRect& bounds)
{
    // The longer side is held to about 2000 pixels: 500 points use the full 2.5, while 1000 points
    // come down to 2. The limit starts to bite above 800 points.
    const double scale = std::min(2.5, 2000 / std::max(bounds.width(), bounds.height()));
    if (!finiteRect(bounds)) {
        return std::nullopt;
    }
    QImage image = page.renderRegion(bounds, scale);
    if (image.isNull()) {
        return std::nullopt;
    }
    std::optional<app::SecureBytes> png;
    try {
        png = app::encodePaethPng(image, app::pngChannelsFor(image), QStringLiteral("The picture could not be encoded."));
    } catch (const std::exception&) {
        png.reset();
    }
    // Reached after a failed encoding too, since the catch above does not leave the function, so
    // the pixels are wiped either way.
    app::wipeImage(image);
    return png;
}

} // namespace host
