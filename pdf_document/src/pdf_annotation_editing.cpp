// The editor's writers of markup annotations: free text, ink, notes, highlights and image stamps.
#include <algorithm>

#include "annotation_objects.h"
#include "page_annotation_list.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/image.h"
#include "pdf_document/pdf_editor.h"
#include "pdf_document/pdf_ink_curve.h"
#include "pdf_document/pdf_unicode_font.h"
#include "utf8_text.h"

namespace pdf {
namespace {

constexpr std::uint32_t kInkColor = 0x1F3760;
constexpr double kInkWidth = 2.3;
// Half the stroke width, so that round caps stay inside the rectangle.
constexpr double kInkMargin = 2.15;
constexpr std::uint32_t kNoteColor = 0xE8C547;
constexpr std::uint32_t kNoteBorder = 0x404040;
constexpr std::uint32_t kNoteLines = 0x606060;
constexpr double kNoteSize = 20;
constexpr std::uint32_t kImageStampColor = 0xC03030;
// Taken off both sides when wrapping: a box 100 wide leaves 94 for text.
constexpr double kFreeTextInset = 3;
constexpr double kFreeTextLineHeight = 1.2;

// True if a UTF-16 unit lies above 0xFF: é (U+00E9) does not count, € (U+20AC) does. Characters
// outside the basic plane count too, since their surrogates start at 0xD800.
bool beyondLatin1(std::string_view text)
{
    bool beyond = false;
    detail::forEachUtf16Unit(text, [&beyond](char16_t unit) { beyond = beyond || unit > 0xFF; });
    return beyond;
}

// Gives the three operands only; the caller appends rg or RG.
std::string components(std::uint32_t rgb)
{
    const auto c = ContentWriter::rgbComponents(rgb);
    return ContentWriter::fmt(c[0]) + " " + ContentWriter::fmt(c[1]) + " " + ContentWriter::fmt(c[2]);
}


} // namespace

// The last step of each writer in this file. The appearance is stored first because /AP needs its
// reference, then the annotation itself, and its reference is finally appended to the page's list.
// Both objects are handed over; the caller should not go on using them.
CosReference PdfEditor::addAnnotation(
    std::int64_t pageIndex, std::shared_ptr<CosDictionary> annotation, std::shared_ptr<CosStream> appearance)
{
    // A name set by the caller is kept; otherwise one is generated so that the annotation can be
    // identified.
    if (!annotation->containsKey("NM")) {
        annotation->set("NM", CosString::fromText(detail::generateAnnotationName()));
    }
    auto appearances = std::make_shared<CosDictionary>();
    appearances->set("N", std::make_shared<CosReference>(addObject(std::move(appearance))));
    annotation->set("AP", std::move(appearances));
    const CosReference reference = addObject(std::move(annotation));
    linkAnnotation(pageIndex, reference);
    return reference;
}

void PdfEditor::linkAnnotation(std::int64_t pageIndex, const CosReference& reference)
{
    detail::PageAnnotationList(*this, pageIndex).append(reference);
}

// Used by the text, note and image writers, whose drawings should look upright on a rotated page.
// Ink and highlights follow page coordinates and don't ask for it.
int PdfEditor::appearancePageRotation(std::int64_t pageIndex) { return document_->page(pageIndex)->rotation(); }

// Wraps the text, draws it with an optional frame into an appearance stream, and writes the
// matching /DA, /Q and /BS entries, from which a reader can lay the text out again. The font
// resource is built last, since it depends on the text drawn.
void PdfEditor::addFreeText(std::int64_t pageIndex, const PdfRect& rect, std::string_view text, std::uint32_t color,
    double borderWidth, double fontSize, const PdfFreeTextOptions& options)
{
    const int rotation = appearancePageRotation(pageIndex);
    // The font reference below may point into this object, so it has to live until the end of the
    // method. The text decides, not the caller: a single character beyond Latin-1 switches the
    // whole annotation to the Unicode font.
    std::optional<PdfUnicodeFont> unicode;
    if (beyondLatin1(text)) {
        unicode.emplace(options.font);
    }
    const PdfTextFont& font = unicode ? static_cast<const PdfTextFont&>(*unicode) : options.font;
    auto graphicsState = detail::alphaState(options.opacity);
    // A frame needs both a colour and a positive width. The same flag governs /BS below, so the
    // entry and the drawing agree.
    const bool framed = options.borderColor && borderWidth > 0;

    ContentWriter content;
    if (graphicsState) {
        content.extGState();
    }
    // rect is in page space, while box is the same area as seen after the counter-rotation.
    // Everything drawn below uses box; the annotation and its form keep rect.
    const PdfRect box = detail::orientedVisualRect(rect, rotation);
    if (rotation != 0) {
        content.save();
        detail::orientedCounterRotation(content, rect, rotation);
    }
    if (framed) {
        content.strokeColor(*options.borderColor);
        content.lineWidth(borderWidth);
        // A stroke is centred on its path, so the path is inset by half the width to keep the
        // outer edge on the box. With a width of 2 it starts 1 inside and is 2 narrower and lower.
        content.rect(box.left + borderWidth / 2, box.bottom + borderWidth / 2, box.width() - borderWidth, box.height() - borderWidth);
        content.stroke();
    }
    // Wrapping and drawing share this measure, so a line that fits when wrapped has the same width
    // when it is aligned.
    const auto measure = [&font, fontSize](std::string_view line) { return font.measure(line, fontSize); };
    const std::vector<std::string> lines = pdfWrapText(text, measure, box.width() - 2 * kFreeTextInset, 0.000001);
    const PdfTextDirection direction = resolve(PdfTextDirection::automatic, text);
    // An explicit alignment wins; otherwise right-to-left text is set to the right and other text
    // to the left.
    const PdfTextAlign align = options.align.value_or(direction == PdfTextDirection::rtl ? PdfTextAlign::right : PdfTextAlign::left);
    content.save();
    PdfTextBoxOptions boxOptions;
    boxOptions.leading = true;
    if (options.underline) {
        boxOptions.underlineColor = color;
    }
    writePdfTextBox(
        content, box, lines, align,
        [&unicode, direction](ContentWriter& writer, const std::string& line) {
            // Encoding has to happen here, while drawing, because buildResource later covers the
            // characters encoded so far. The standard font gets its line reordered for display
            // instead.
            if (unicode) {
                writer.showGlyphHex(unicode->encodeHex(line));
            } else {
                writer.showText(pdfVisualText(line, direction));
            }
        },
        font, fontSize, kFreeTextLineHeight * fontSize, kFreeTextInset, measure,
        [color](ContentWriter& writer) { writer.fillColor(color); }, boxOptions);
    content.restore();
    if (rotation != 0) {
        content.restore();
    }

    // Builds the default appearance in operator order: fill colour with rg, border colour with RG
    // if one was given, then font name and size with Tf.
    std::string appearanceString = components(color) + " rg ";
    if (options.borderColor) {
        appearanceString += components(*options.borderColor) + " RG ";
    }
    appearanceString += '/';
    appearanceString += font.resourceName();
    appearanceString += ' ';
    appearanceString += ContentWriter::fmt(fontSize);
    appearanceString += " Tf";
    auto annotation = detail::markupDict("FreeText", rect, color, std::string(text), options.author);
    annotation->set("DA", CosString::fromText(appearanceString));
    // In /Q, 0 means left, 1 centred and 2 right. The fallback repeats the choice made for align
    // above, so that a reader's own layout matches the drawing.
    const int quadding = options.align ? pdfQuadding(*options.align) : direction == PdfTextDirection::rtl ? 2 : 0;
    annotation->set("Q", std::make_shared<CosInteger>(quadding));
    for (const char* key : { "LineSpacing", "CharSpacing", "HScale" }) {
        annotation->remove(key);
    }
    if (options.underline) {
        annotation->set("TextUnderline", CosBoolean::of(true));
    } else {
        annotation->remove("TextUnderline");
    }
    if (framed) {
        annotation->set("BS", detail::borderStyle(borderWidth));
    }
    // After the content: the Unicode font's widths and map cover exactly the characters drawn.
    auto fontResource = unicode ? unicode->buildResource([this](CosObjectPtr object) { return addObject(std::move(object)); })
                                : detail::standardFontResource(options.font);
    // The form's box is rect, in page space, because the counter-rotation is already part of the
    // content.
    addAnnotation(pageIndex, std::move(annotation),
        detail::form(rect, content, detail::resources(std::move(graphicsState), std::move(fontResource))));
}

// Draws each stroke as a smooth curve through its points. /InkList stores the original points, not
// the control points, so the input strokes can be recovered.
void PdfEditor::addInk(std::int64_t pageIndex, const std::vector<std::vector<PdfPoint>>& strokes)
{
    // Checked before anything is added. The code below depends on it: the bounds are dereferenced
    // without a test, and points[0] is read for every stroke.
    if (strokes.empty() || std::any_of(strokes.begin(), strokes.end(), [](const auto& stroke) { return stroke.empty(); })) {
        throw ArgumentError("strokes", "must be non-empty");
    }
    std::vector<std::vector<std::pair<PdfPoint, PdfPoint>>> controls;
    std::vector<PdfPoint> extent;
    for (const auto& stroke : strokes) {
        controls.push_back(pdfInkCurveControls(stroke));
        extent.insert(extent.end(), stroke.begin(), stroke.end());
        // A Bézier curve stays within the hull of its end and control points, but can bulge past
        // the end points alone. Counting the control points keeps the curve inside the rectangle.
        for (const auto& [c1, c2] : controls.back()) {
            extent.push_back(c1);
            extent.push_back(c2);
        }
    }
    const PdfRect bounds = *boundsOfPoints(extent);
    const PdfRect rect { bounds.left - kInkMargin, bounds.bottom - kInkMargin, bounds.right + kInkMargin, bounds.top + kInkMargin };

    ContentWriter content;
    content.strokeColor(kInkColor);
    content.lineWidth(kInkWidth);
    content.roundLines();
    auto inkList = std::make_shared<CosArray>();
    for (std::size_t s = 0; s < strokes.size(); ++s) {
        const auto& points = strokes[s];
        content.moveTo(points[0].x, points[0].y);
        // A moveTo alone paints nothing. A line of zero length with round caps gives a dot.
        if (points.size() == 1) {
            content.lineTo(points[0].x, points[0].y);
        }
        for (std::size_t i = 1; i < points.size(); ++i) {
            // The controls belong to segments, so the curve ending at point i uses pair i - 1;
            // three points have two pairs.
            const auto& [c1, c2] = controls[s][i - 1];
            content.curveTo(c1.x, c1.y, c2.x, c2.y, points[i].x, points[i].y);
        }
        content.stroke();
        auto list = std::make_shared<CosArray>();
        for (const PdfPoint& point : points) {
            list->add(std::make_shared<CosReal>(point.x));
            list->add(std::make_shared<CosReal>(point.y));
        }
        inkList->add(std::move(list));
    }
    auto annotation = detail::markupDict("Ink", rect, kInkColor);
    annotation->set("BS", detail::borderStyle(kInkWidth));
    annotation->set("InkList", std::move(inkList));
    addAnnotation(pageIndex, std::move(annotation), detail::form(rect, content));
}

void PdfEditor::addNote(std::int64_t pageIndex, std::string_view text, double x, double y)
{
    // x and y name the top left corner. With 100 and 200 the note covers 100 to 120 across and 180
    // to 200 up.
    const PdfRect rect { x, y - kNoteSize, x + kNoteSize, y };
    const int rotation = appearancePageRotation(pageIndex);
    const PdfRect box = detail::orientedVisualRect(rect, rotation);
    const double side = std::min(box.width(), box.height());
    ContentWriter content;
    if (rotation != 0) {
        content.save();
        detail::orientedCounterRotation(content, rect, rotation);
    }
    content.fillColor(kNoteColor);
    content.strokeColor(kNoteBorder);
    content.lineWidth(1);
    // Inset by 1 on each side so that the border isn't cut off by the form's box: with side 20 the
    // square is 18 wide and runs from 19 to 1 below the top.
    content.roundedRect(box.left + 1, box.top - side + 1, side - 2, side - 2);
    content.fillAndStroke();
    content.strokeColor(kNoteLines);
    content.lineWidth(1);
    for (int k = 0; k < 3; ++k) {
        // The three lines lie 6, 10 and 14 below the top edge.
        const double lineY = box.top - 6 - 4 * k;
        content.moveTo(box.left + 4, lineY);
        content.lineTo(box.left + side - 4, lineY);
        content.stroke();
    }
    if (rotation != 0) {
        content.restore();
    }
    auto annotation = detail::markupDict("Text", rect, kNoteColor, std::string(text));
    // Names the standard icon, for readers that draw their own instead of the appearance.
    annotation->set("Name", std::make_shared<CosName>("Comment"));
    addAnnotation(pageIndex, std::move(annotation), detail::form(rect, content));
}

void PdfEditor::addHighlight(std::int64_t pageIndex, std::span<const PdfRect> rects, const std::optional<std::string>& contents)
{
    if (rects.empty()) {
        throw ArgumentError("quads", "must be non-empty");
    }
    // Starting from the first rectangle rather than an empty one keeps the origin from being
    // pulled into the bounds.
    PdfRect bounds = rects.front();
    for (const PdfRect& r : rects) {
        bounds = { std::min(bounds.left, r.left), std::min(bounds.bottom, r.bottom), std::max(bounds.right, r.right),
            std::max(bounds.top, r.top) };
    }
    ContentWriter content;
    // Selects the graphics state supplied in the form's resources at the end, and has to come
    // before the fill it affects.
    content.extGState();
    content.fillColor(kNoteColor);
    auto quadPoints = std::make_shared<CosArray>();
    for (const PdfRect& r : rects) {
        content.rect(r.left, r.bottom, r.width(), r.height());
        // The corners go top left, top right, bottom left, bottom right. A rectangle from 10, 20
        // to 50, 32 gives 10 32 50 32 10 20 50 20.
        for (const double value : { r.left, r.top, r.right, r.top, r.left, r.bottom, r.right, r.bottom }) {
            quadPoints->add(std::make_shared<CosReal>(value));
        }
    }
    // One fill for all rectangles paints them in a single operation, so overlapping ones are not
    // blended over each other.
    content.fill();
    auto annotation = detail::markupDict("Highlight", bounds, kNoteColor, contents);
    annotation->set("QuadPoints", std::move(quadPoints));
    addAnnotation(pageIndex, std::move(annotation), detail::form(bounds, content, detail::resources(detail::alphaState(1, true))));
}

void PdfEditor::addImageStamp(std::int64_t pageIndex, const PdfRect& rect, const PdfEmbeddableImage& image)
{
    const int rotation = appearancePageRotation(pageIndex);
    // The callback lets the image store further objects it needs before its own dictionary is
    // added.
    const CosReference xobject = addObject(image.toXObject([this](CosObjectPtr object) { return addObject(std::move(object)); }));
    const PdfRect box = detail::orientedVisualRect(rect, rotation);
    ContentWriter content;
    if (rotation != 0) {
        content.save();
        detail::orientedCounterRotation(content, rect, rotation);
    }
    content.save();
    // An image is painted into the unit square, so the matrix stretches it to the box. A box 200
    // by 100 at 50, 60 gives 200 0 0 100 50 60. Proportions follow the box, not the image.
    content.concatMatrix(box.width(), 0, 0, box.height(), box.left, box.bottom);
    content.drawXObject("Img0");
    content.restore();
    if (rotation != 0) {
        content.restore();
    }
    auto annotation = detail::markupDict("Stamp", rect, kImageStampColor);
    annotation->set("OstrelPdfImageStamp", CosBoolean::of(true));
    // The whole image is always shown: a crop marker would tell readers otherwise.
    annotation->remove("OstrelPdfImageCrop");
    auto xobjects = std::make_shared<CosDictionary>();
    // The key has to equal the name passed to drawXObject above, or the drawing would refer to
    // nothing.
    xobjects->set("Img0", std::make_shared<CosReference>(xobject));
    addAnnotation(pageIndex, std::move(annotation), detail::form(rect, content, detail::resources(nullptr, nullptr, std::move(xobjects))));
}

} // namespace pdf
