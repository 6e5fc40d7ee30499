// The reader's paths and clips, colours and graphics state parameters.
#include <algorithm>
#include <array>
#include <cmath>

#include "cos_numbers.h"
#include "page_content_state.h"
#include "pdf_cos/cos_exceptions.h"

namespace pdf::detail::content_reading {
namespace {

// Components kept of one colour; DeviceN beyond this many reads the rest as 0.
constexpr std::size_t kMaxComponents = 8;

} // namespace

// Turns one path operator into segments in page space; c is the operator's letter, with 'r'
// standing for re. Points are transformed at once by the current matrix, so a later cm does not
// move them. An operator with too few operands is ignored.
void Reader::buildPath(const ContentOperation& op, char c)
{
    const PdfMatrix& m = gs_.pageMatrix;
    const auto point = [&](std::size_t i) { return apply(m, number(op, i), number(op, i + 1)); };
    const std::size_t n = count(op);
    if (c == 'm' && n >= 2) {
        subpathStart_ = current_ = point(0);
        addSegment({ PdfPathSegmentKind::move, current_, {}, {}, false });
    } else if (c == 'l' && n >= 2) {
        current_ = point(0);
        addSegment({ PdfPathSegmentKind::line, current_, {}, {}, false });
    } else if (c == 'c' && n >= 6) {
        addSegment({ PdfPathSegmentKind::curve, point(4), point(0), point(2), false });
        current_ = point(4);
    } else if (c == 'v' && n >= 4) {
        // v takes the current point as its first control point, so the segment must be made before
        // current_ moves to the end point.
        addSegment({ PdfPathSegmentKind::curve, point(2), current_, point(0), false });
        current_ = point(2);
    } else if (c == 'y' && n >= 4) {
        addSegment({ PdfPathSegmentKind::curve, point(2), point(0), point(2), false });
        current_ = point(2);
    } else if (c == 'h') {
        // Equal counts mean that path_ holds the whole path, so its last entry is the segment to
        // close. Past the budget the last kept entry is an older one and must stay as it is.
        if (!path_.empty() && path_.size() == pathSegments_) {
            path_.back().closes = true;
        }
        current_ = subpathStart_;
    } else if (c == 'r' && n >= 4) {
        const double x = number(op, 0);
        const double y = number(op, 1);
        const double w = number(op, 2);
        const double h = number(op, 3);
        subpathStart_ = current_ = apply(m, x, y);
        addSegment({ PdfPathSegmentKind::move, current_, {}, {}, false });
        addSegment({ PdfPathSegmentKind::line, apply(m, x + w, y), {}, {}, false });
        addSegment({ PdfPathSegmentKind::line, apply(m, x + w, y + h), {}, {}, false });
        addSegment({ PdfPathSegmentKind::line, apply(m, x, y + h), {}, {}, false });
        addSegment({ PdfPathSegmentKind::line, current_, {}, {}, true });
    }
}

// A path is kept whole only while it could still become a clip; beyond that only its bounds are
// followed, so a page of millions of path operators costs its reading, not a copy of each.
void Reader::addSegment(const PdfPathSegment& segment)
{
    const auto include = [&](const PdfPoint& p) {
        if (!pathBounds_) {
            pathBounds_ = PdfRect { p.x, p.y, p.x, p.y };
            return;
        }
        PdfRect& bounds = *pathBounds_;
        bounds.left = p.x < bounds.left ? p.x : bounds.left;
        bounds.right = p.x > bounds.right ? p.x : bounds.right;
        bounds.bottom = p.y < bounds.bottom ? p.y : bounds.bottom;
        bounds.top = p.y > bounds.top ? p.y : bounds.top;
    };
    include(segment.point);
    if (segment.kind == PdfPathSegmentKind::curve) {
        // A curve can bulge beyond its end points but not beyond the hull that includes its
        // control points.
        include(segment.control1);
        include(segment.control2);
    }
    // Counting goes on after the budget is used up, so a pathSegments_ above path_.size() marks a
    // path not kept whole: with a budget of 3, the fifth segment gives 5 against 3.
    if (++pathSegments_ <= budget_.maxClipSegments) {
        path_.push_back(segment);
    }
}

void Reader::endPath(bool paints, bool closes)
{
    if (closes && !path_.empty() && path_.size() == pathSegments_) {
        path_.back().closes = true;
    }
    // The object is added before the new clip is set, since W affects only what is painted after
    // this path.
    if (paints && pathSegments_ > 0) {
        addObject(PdfPageObjectKind::path, pathBounds_);
    }
    if (clipPending_ && pathSegments_ > 0) {
        // The total runs over the earlier clips too. A path cut short by addSegment has more
        // segments than the budget, so it throws here and never becomes a clip.
        clipSegments_ += pathSegments_;
        if (clipSegments_ > budget_.maxClipSegments) {
            throw CosParseException("The PDF artwork has too many clipping segments");
        }
        gs_.clip = std::make_shared<const PdfClip>(gs_.clip, PdfClipPath { std::move(path_), clipEvenOdd_, false });
    }
    // A W that met no path is forgotten here, and clearPath puts path_ back into a known state
    // after the move above.
    clipPending_ = false;
    clearPath();
}

void Reader::clearPath()
{
    path_.clear();
    pathSegments_ = 0;
    pathBounds_.reset();
}

void Reader::setDeviceColour(const ContentOperation& op, bool fill, const std::shared_ptr<const ColourSpace>& space)
{
    Colour& colour = fill ? gs_.fill : gs_.stroke;
    colour.space = space;
    colour.pattern = false;
    // Room for four components, the most that a space passed here may have; missing operands read
    // as 0.
    std::array<double, 4> values {};
    for (std::size_t i = 0; i < space->components(); ++i) {
        values[i] = number(op, i);
    }
    colour.rgb = space->rgb(std::span<const double>(values.data(), space->components()));
}

void Reader::setColourSpace(const ContentOperation& op, bool fill)
{
    const auto name = nameOperand(op);
    if (!name) {
        return;
    }
    const auto named = frame_->resources ? cosCast<CosDictionary>(cos_.resolve(frame_->resources->get("ColorSpace"))) : nullptr;
    auto space = ColourSpace::read(cos_, std::make_shared<CosName>(*name), named);
    if (!space) {
        return;
    }
    Colour& colour = fill ? gs_.fill : gs_.stroke;
    colour.pattern = space->family() == ColourSpace::Family::pattern;
    // Choosing a space also resets the colour to the initial one of that space. An unreadable
    // space has returned above and leaves the colour as it was.
    const std::vector<double> initial = space->initial();
    colour.rgb = space->rgb(initial);
    colour.space = std::move(space);
}

void Reader::setColour(const ContentOperation& op, bool fill)
{
    Colour& colour = fill ? gs_.fill : gs_.stroke;
    if (colour.space->family() == ColourSpace::Family::pattern) {
        return;
    }
    std::array<double, kMaxComponents> values {};
    // Missing operands stay 0 and surplus ones are ignored: in a space of three components, two
    // operands set the first two values and rgb still gets three.
    const std::size_t n = std::min({ count(op), kMaxComponents, colour.space->components() });
    for (std::size_t i = 0; i < n; ++i) {
        values[i] = number(op, i);
    }
    colour.rgb = colour.space->rgb(std::span<const double>(values.data(), std::min(colour.space->components(), kMaxComponents)));
}

// Applies the ca, CA and Font entries; an absent one leaves its part of the state alone. An alpha
// of 1.5 becomes 1, and one that is not finite counts as opaque.
void Reader::setExtGState(const std::optional<std::string>& name)
{
    const auto state = resource("ExtGState", name);
    if (!state) {
        return;
    }
    if (const auto alpha = numberOf(cos_.resolve(state->get("ca")))) {
        gs_.fillAlpha = std::isfinite(*alpha) ? std::clamp(*alpha, 0.0, 1.0) : 1;
    }
    if (const auto alpha = numberOf(cos_.resolve(state->get("CA")))) {
        gs_.strokeAlpha = std::isfinite(*alpha) ? std::clamp(*alpha, 0.0, 1.0) : 1;
    }
    if (const auto font = cosCast<CosArray>(cos_.resolve(state->get("Font"))); font && font->size() >= 2) {
        selectFont(cosCast<CosDictionary>(cos_.resolve(font->at(0))), numberOf(cos_.resolve(font->at(1))).value_or(0));
    }
}

} // namespace pdf::detail::content_reading
