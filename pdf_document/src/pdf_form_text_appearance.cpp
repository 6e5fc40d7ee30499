// The appearances of text and choice fields: the default appearance string read for its font and
// size, the text measured by the form font (its embedded program, its widths, or Helvetica), and the
// field's value or list entries laid out in each widget, combed, wrapped or aligned as the field asks.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <unordered_set>

#include "annotation_objects.h"
#include "form_widget_drawing.h"
#include "pdf_document/pdf_acro_form.h"
#include "pdf_document/pdf_editor.h"
#include "pdf_document/pdf_embedded_font.h"
#include "utf8_text.h"

namespace pdf {

namespace {

// Tested against the field's flags. Without it the text is laid out on one line, with line feeds
// turned into spaces.
constexpr std::int64_t kFillMultiline = 0x1000;
constexpr std::uint32_t kListSelection = 0x99C1DA;

// The default appearance string split into its font selection and the other operators. The initial
// values stand for whatever the string does not give.
struct ParsedDefaultAppearance {
    std::string operators = "0 g";
    std::string fontName = "Helv";
    // 0: automatic.
    double fontSize = 0;
};

// The font selection is taken out because the size may have to be worked out for each widget.
// "/Helv 0 Tf 0 0 1 rg" gives the font name "Helv", size 0 and the operators "0 0 1 rg".
ParsedDefaultAppearance parseFieldDefaultAppearance(std::string_view text)
{
    std::vector<std::string> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
            ++at;
        }
        const std::size_t start = at;
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) == 0) {
            ++at;
        }
        if (at > start) {
            tokens.emplace_back(text.substr(start, at - start));
        }
    }
    ParsedDefaultAppearance parsed;
    std::optional<std::size_t> selection;
    // Starts at the third token so that the name two places back exists. A Tf without a name there
    // is not taken as a font selection.
    for (std::size_t i = 2; i < tokens.size(); ++i) {
        if (tokens[i] == "Tf" && tokens[i - 2].starts_with("/")) {
            selection = i;
        }
    }
    if (selection) {
        parsed.fontName = tokens[*selection - 2].substr(1);
        char* end = nullptr;
        const std::string& size = tokens[*selection - 1];
        const double value = std::strtod(size.c_str(), &end);
        // The whole token has to be a finite number: "12" gives 12, while "12pt" and "inf" give 0
        // and so an automatic size.
        parsed.fontSize = end == size.c_str() + size.size() && std::isfinite(value) ? value : 0;
    }
    std::string operators;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // Leaves out the name, the size and the Tf itself. The 2 is added on the left because the
        // indexes are unsigned, and subtracting it from i would wrap around at 0 and 1.
        if (selection && i + 2 >= *selection && i <= *selection) {
            continue;
        }
        operators += (operators.empty() ? "" : " ") + tokens[i];
    }
    parsed.operators = operators.empty() ? "0 g" : operators;
    return parsed;
}

struct FieldWidthMetrics {
    std::int64_t firstChar = 0;
    std::vector<double> widths;
};

// Gives nothing unless FirstChar is an integer and Widths an array; FieldTextMetrics then measures
// by Helvetica instead.
std::optional<FieldWidthMetrics> fieldWidthMetrics(CosDocument& cos, const CosDictionary& font)
{
    const auto* first = cos.resolve(font.get("FirstChar"))->as<CosInteger>();
    const auto widths = cosCast<CosArray>(cos.resolve(font.get("Widths")));
    if (first == nullptr || !widths) {
        return std::nullopt;
    }
    FieldWidthMetrics metrics { first->value(), {} };
    for (const auto& element : *widths) {
        const CosObjectPtr width = cos.resolve(element);
        if (const auto* integer = width->as<CosInteger>()) {
            metrics.widths.push_back(static_cast<double>(integer->value()));
        } else if (const auto* real = width->as<CosReal>()) {
            metrics.widths.push_back(real->value());
        } else {
            // An entry that is no number still takes its place, because widths are found by
            // position. Leaving it out would give each later character the width of its neighbour.
            metrics.widths.push_back(500);
        }
    }
    return metrics;
}

// How text is measured and named when the field's font has no embedded program: by the form font's
// widths, else by Helvetica (bold when the font's name says so).
struct FieldTextMetrics {
    std::shared_ptr<CosDictionary> fontDictionary;
    std::optional<FieldWidthMetrics> widths;
    bool bold = false;

    // Widths are in thousandths of the font size, and the UTF-16 unit itself serves as the
    // character code. With FirstChar 32, "A" (65) reads entry 33; a width of 600 at size 12 comes
    // to 7.2. A unit outside the table counts as 500.
    [[nodiscard]] double measure(std::string_view text, double size) const
    {
        if (!widths) {
            return measureHelvetica(text, size, bold);
        }
        double total = 0;
        detail::forEachUtf16Unit(text, [&](char16_t unit) {
            const std::int64_t index = static_cast<std::int64_t>(unit) - widths->firstChar;
            total += index >= 0 && index < static_cast<std::int64_t>(widths->widths.size()) ? widths->widths[static_cast<std::size_t>(index)] : 500;
        });
        return total * size / 1000;
    }
};

// Stands in for the embedded font, so that the layout code can treat both alike. It holds a
// pointer to the metrics, not a copy, so they have to outlive it; the functions that create it
// declare the metrics first, as locals.
class DaFieldFont final : public PdfTextFont {
public:
    DaFieldFont(std::string name, const FieldTextMetrics& metrics) : name_(std::move(name)), metrics_(&metrics) { }
    [[nodiscard]] std::string resourceName() const override { return name_; }
    // A resource name that is no standard font name takes the ascent of Helvetica, even where the
    // widths come from the form font.
    [[nodiscard]] int ascent() const override { return PdfStandardFont::tryFromName(name_).value_or(PdfStandardFont::helvetica).ascent(); }
    [[nodiscard]] double measure(std::string_view text, double size) const override { return metrics_->measure(text, size); }

private:
    std::string name_;
    const FieldTextMetrics* metrics_;
};

std::size_t codePointCount(std::string_view text)
{
    std::size_t count = 0;
    // The loop moves on because nextCodePoint advances the offset; the code point itself is not
    // needed.
    for (std::size_t at = 0; at < text.size(); ++count) {
        (void)detail::nextCodePoint(text, at);
    }
    return count;
}

// One string for each code point, which is what a comb cell holds. An accent stored as a code
// point of its own becomes an entry of its own.
std::vector<std::string> codePointsOf(std::string_view text)
{
    std::vector<std::string> points;
    for (std::size_t at = 0; at < text.size();) {
        std::string point;
        detail::appendUtf8(point, detail::nextCodePoint(text, at));
        points.push_back(std::move(point));
    }
    return points;
}

std::string replacedLineFeeds(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

} // namespace

// Prepares text for a font without an embedded program: code points up to 0xFF stay and higher
// ones turn into spaces. "é" (U+00E9) is kept, and the euro sign (U+20AC) becomes one space.
std::string PdfEditor::sanitizeFieldText(std::string_view text)
{
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const char32_t point = detail::nextCodePoint(text, at);
        // A character outside the Basic Multilingual Plane is two code units, so two spaces.
        const int spaces = point > 0xFF ? detail::utf16Length(point) : 0;
        if (spaces == 0) {
            detail::appendUtf8(out, point);
        } else {
            out.append(static_cast<std::size_t>(spaces), ' ');
        }
    }
    return out;
}

// Counts code points, not bytes: "é1" takes three bytes in UTF-8 and gives two asterisks.
std::string PdfEditor::maskedPasswordText(std::string_view text) { return std::string(codePointCount(text), '*'); }

// Text that fits the limit in UTF-16 units or in code points is returned whole, and a longer one
// is cut between code points, so no character is split. Three emoji are six units: a limit of 3
// keeps them all, and a limit of 2 keeps the first two. A limit of zero or less leaves nothing.
std::string PdfEditor::truncateToMaxLength(std::string_view text, std::optional<std::int64_t> maxLength)
{
    std::size_t units = 0;
    detail::forEachUtf16Unit(text, [&](char16_t) { ++units; });
    if (!maxLength || *maxLength >= static_cast<std::int64_t>(units) || static_cast<std::int64_t>(codePointCount(text)) <= *maxLength) {
        return std::string(text);
    }
    std::size_t at = 0;
    for (std::int64_t kept = 0; kept < *maxLength; ++kept) {
        (void)detail::nextCodePoint(text, at);
    }
    return std::string(text.substr(0, at));
}

// Defines the font under the name that the drawn text selects. When the form's resources lack that
// font, a Helvetica resource takes the name, so the selection still finds an entry.
std::shared_ptr<CosDictionary> PdfEditor::fieldFontResources(const PdfFormField& field, const std::string& fontName)
{
    CosDocument& cos = document_->cos();
    const auto resources = field.form().defaultResources();
    const auto fonts = resources ? cosCast<CosDictionary>(cos.resolve(resources->get("Font"))) : nullptr;
    const auto font = fonts ? cosCast<CosDictionary>(cos.resolve(fonts->get(fontName))) : nullptr;
    if (!font) {
        return detail::helveticaResource(fontName);
    }
    auto entry = std::make_shared<CosDictionary>();
    const auto reference = cos.referenceTo(*font);
    // A numbered font is referred to, so the appearances share one object; a font without a number
    // is put in directly.
    entry->set(fontName, reference ? CosObjectPtr(std::make_shared<CosReference>(*reference)) : CosObjectPtr(font));
    return entry;
}

namespace {

// Follows the same path to the font as fieldFontResources, so that text is measured by the font it
// will be drawn in. If the font is not found, the metrics stay empty and Helvetica does the
// measuring.
FieldTextMetrics fieldTextMetrics(CosDocument& cos, const PdfFormField& field, const std::string& fontName)
{
    FieldTextMetrics metrics;
    const auto resources = field.form().defaultResources();
    const auto fonts = resources ? cosCast<CosDictionary>(cos.resolve(resources->get("Font"))) : nullptr;
    metrics.fontDictionary = fonts ? cosCast<CosDictionary>(cos.resolve(fonts->get(fontName))) : nullptr;
    if (metrics.fontDictionary) {
        metrics.widths = fieldWidthMetrics(cos, *metrics.fontDictionary);
        const auto* base = cos.resolve(metrics.fontDictionary->get("BaseFont"))->as<CosName>();
        // Bold matters just for the Helvetica measurement, so it is not looked for when the font
        // has widths. "Bold" may stand anywhere in the name, as in "Helvetica-BoldOblique".
        metrics.bold = !metrics.widths && base != nullptr && base->value().find("Bold") != std::string::npos;
    }
    return metrics;
}

// The form font's own TrueType or OpenType program under the DA name, when it embeds one.
std::optional<PdfEmbeddedFont> fieldEmbeddedFont(CosDocument& cos, const FieldTextMetrics& metrics, const std::string& fontName)
{
    return metrics.fontDictionary ? PdfEmbeddedFont::fromFontDict(cos, metrics.fontDictionary, fontName) : std::nullopt;
}

// How a line reaches the content: as glyph ids of the embedded program, else as a literal string.
std::function<void(ContentWriter&, const std::string&)> fieldTextShower(std::optional<PdfEmbeddedFont>& embedded)
{
    if (embedded) {
        // The returned function keeps a pointer into the caller's optional, which therefore has to
        // outlive it and must not be assigned anew in the meantime.
        return [font = &*embedded](ContentWriter& out, const std::string& text) { out.showGlyphHex(font->encodeHex(text)); };
    }
    return [](ContentWriter& out, const std::string& text) { out.showText(text); };
}

// Right-to-left when /Q is 2 or the text reads so; the alignment from /Q and that direction.
std::pair<PdfTextDirection, PdfTextAlign> fieldTextLayout(const PdfFormField& field, std::string_view text)
{
    const CosObjectPtr quadding = field.inherited("Q");
    const auto* integer = quadding ? quadding->as<CosInteger>() : nullptr;
    const std::int64_t q = integer != nullptr ? integer->value() : 0;
    const bool rtl = q == 2 || pdfTextLooksRtl(text);
    // A centred field stays centred whatever the direction. With Q at 0 or missing, right-to-left
    // text moves to the right edge and other text stays on the left.
    const PdfTextAlign align = q == 1 ? PdfTextAlign::center : (q == 2 || rtl) ? PdfTextAlign::right : PdfTextAlign::left;
    return { rtl ? PdfTextDirection::rtl : PdfTextDirection::ltr, align };
}

} // namespace

// Redraws all widgets of the field with one text. A text field's value is first cut to its limit,
// then masked or formatted; a choice field's text is taken as given. Font and text are settled
// once, while size and line breaks are worked out anew for each widget, since their boxes may
// differ.
void PdfEditor::regenerateVariableText(const PdfFormField& field, const std::string& text)
{
    CosDocument& cos = document_->cos();
    const PdfFieldType type = field.type();
    const bool isText = type == PdfFieldType::text;
    std::string shown = text;
    std::optional<std::uint32_t> color;
    if (isText) {
        const std::string cut = truncateToMaxLength(text, field.maxLength());
        if (field.isPassword()) {
            const auto* withheld = cos.resolve(field.dictionary()->get("OstrelPdfPasswordWithheld"))->as<CosBoolean>();
            // A withheld password leaves no characters to count, so a fixed row of eight asterisks
            // is drawn. The marker has no effect once there is text; then the mask has one
            // asterisk for each code point.
            shown = cut.empty() && withheld != nullptr && withheld->value() ? std::string(8, '*') : maskedPasswordText(cut);
        } else {
            const PdfFieldDisplay display = field.displayFor(cut);
            shown = display.text();
            color = display.color();
            // A comb has as many cells as the maximum length, and writeCombText would drop the
            // rest of a longer text. With a limit of 8, "20240131" formatted as "2024-01-31" needs
            // ten cells, so the unformatted value is drawn. A colour set by the format still
            // applies.
            if (field.isComb() && static_cast<std::int64_t>(codePointCount(shown)) > *field.maxLength()) {
                shown = cut;
            }
        }
    }
    const bool comb = isText && field.isComb();
    const bool multiline = (field.flags() & kFillMultiline) != 0;
    const auto verticalAlignment = isText ? field.textVerticalAlignment() : std::nullopt;
    const ParsedDefaultAppearance da = parseFieldDefaultAppearance(field.defaultAppearance().value_or(""));
    const FieldTextMetrics metrics = fieldTextMetrics(cos, field, da.fontName);
    const DaFieldFont daFont(da.fontName, metrics);
    std::optional<PdfEmbeddedFont> embedded = fieldEmbeddedFont(cos, metrics, da.fontName);
    const PdfTextFont& font = embedded ? static_cast<const PdfTextFont&>(*embedded) : daFont;
    const std::string drawn = embedded ? shown : sanitizeFieldText(shown);
    const auto show = fieldTextShower(embedded);
    // The direction is judged from the text before sanitizing, because sanitizing turns Hebrew and
    // Arabic letters into spaces and would hide it.
    const auto [direction, align] = fieldTextLayout(field, shown);
    const auto& widgets = field.widgets();
    for (std::size_t index = 0; index < widgets.size(); ++index) {
        const auto& widget = widgets[index];
        const auto frame = detail::widgetFrameOf(cos, *widget, [&] { return prepareWidgetRotation(field, index, *widget); });
        if (!frame) {
            // A widget without a frame is passed over and keeps the appearance it has.
            continue;
        }
        const PdfRect& box = frame->box;
        if (embedded) {
            // Clears the font's record of use before each widget, so that one widget's text does
            // not count towards the next. The resource is built after the widget is drawn, in
            // storeTextWidgetAppearance.
            embedded->resetUsage();
        }
        double size = da.fontSize;
        std::vector<std::string> lines;
        if (multiline) {
            if (size == 0) {
                size = 12;
                // Shrinks by half a point until the wrapped lines fit the height, and stops at 4
                // even if they do not. The text is wrapped again at each size, since smaller
                // letters may need fewer lines. Three lines in a box 40 high have 36 to fill: they
                // need 41.4 at size 12 and 34.5 at size 10, where the search ends if there are
                // still three.
                while (size > 4) {
                    const auto wrapped = pdfWrapText(drawn, [&](std::string_view line) { return font.measure(line, size); }, box.width() - 4);
                    if (static_cast<double>(wrapped.size()) * size * 1.15 > box.height() - 4) {
                        size -= 0.5;
                    } else {
                        break;
                    }
                }
            }
            // Wraps at the size finally chosen. A fixed size comes straight here and is not
            // reduced when the lines are too tall for the box.
            lines = pdfWrapText(drawn, [&](std::string_view line) { return font.measure(line, size); }, box.width() - 4);
        } else {
            lines = { replacedLineFeeds(drawn) };
            if (size == 0) {
                // Begins with the size whose line height, 1.15 times the size, fills the box less
                // a margin of 2 above and below. A box 20 high gives 16 / 1.15, about 13.9. The
                // width can then just reduce it.
                size = (box.height() - 4) / 1.15;
                if (comb) {
                    double widest = 0;
                    for (const auto& point : codePointsOf(lines.front())) {
                        widest = std::max(widest, font.measure(point, size));
                    }
                    // In a comb the widest character has to fit one cell. A box 100 wide with 10
                    // cells has 10 for each; a widest character of 12.5 scales the size by 0.8.
                    const double cell = box.width() / static_cast<double>(*field.maxLength());
                    if (widest > cell && widest > 0) {
                        size = size * cell / widest;
                    }
                } else {
                    const double textWidth = font.measure(lines.front(), size);
                    if (textWidth > box.width() - 4 && textWidth > 0) {
                        // Scaling by the ratio of the widths avoids a search: a text 150 wide with
                        // 100 available goes from 13.9 to about 9.3.
                        size = size * (box.width() - 4) / textWidth;
                    }
                }
                // Applies to automatic sizes alone; a size given by the field is used as it is. A
                // long text lifted back to 4 can be wider than its box.
                size = std::clamp(size, 4.0, 144.0);
            }
        }
        // A colour from the format script replaces the whole set of operators left from the
        // default appearance, not just the colour among them.
        const auto colorStep = [&](ContentWriter& writer) {
            if (color) {
                writer.fillColor(*color);
            } else {
                writer.raw(da.operators);
            }
        };
        ContentWriter writer;
        detail::beginTextWidget(writer, cos, *widget, *frame);
        if (comb) {
            // The line is put in visual order before it is split, because the cells are filled
            // from left to right.
            writeCombText(writer, box, pdfVisualText(lines.front(), direction), *field.maxLength(), align, verticalAlignment, font, size, colorStep, show);
        } else {
            PdfTextBoxOptions options;
            options.clip = false;
            options.clampAlign = true;
            options.clampVerticalAlign = verticalAlignment.has_value() && verticalAlignment != PdfFormTextVerticalAlignment::legacy;
            switch (verticalAlignment.value_or(PdfFormTextVerticalAlignment::legacy)) {
            case PdfFormTextVerticalAlignment::top:
                options.vAlign = PdfTextBoxVAlign::top;
                break;
            case PdfFormTextVerticalAlignment::center:
                options.vAlign = PdfTextBoxVAlign::centerBlock;
                break;
            case PdfFormTextVerticalAlignment::bottom:
                options.vAlign = PdfTextBoxVAlign::bottomBlock;
                break;
            default:
                // Without an alignment of its own, multiline text starts at the top and a single
                // line is centred.
                options.vAlign = multiline ? PdfTextBoxVAlign::top : PdfTextBoxVAlign::centerLine;
            }
            // Reordering happens line by line at drawing time, after wrapping and measuring,
            // because line breaks have to be found in reading order.
            const auto drawLine = [&, textDirection = direction](ContentWriter& out, const std::string& line) {
                show(out, pdfVisualText(line, textDirection));
            };
            writePdfTextBox(writer, box, lines, align, drawLine, font, size, 1.15 * size, 2,
                [&](std::string_view line) { return font.measure(line, size); }, colorStep, options);
        }
        detail::endTextWidget(writer, *frame);
        storeTextWidgetAppearance(field, widget, writer, frame->width, frame->height, da.fontName, embedded ? &*embedded : nullptr);
    }
}

// Places each code point in the middle of its own cell, all in one text object. Code points beyond
// the last cell are dropped.
void PdfEditor::writeCombText(ContentWriter& writer, const PdfRect& box, const std::string& line, std::int64_t cells, PdfTextAlign align,
    std::optional<PdfFormTextVerticalAlignment> verticalAlignment, const PdfTextFont& font, double size,
    const std::function<void(ContentWriter&)>& colorStep, const std::function<void(ContentWriter&, const std::string&)>& show)
{
    auto points = codePointsOf(line);
    if (static_cast<std::int64_t>(points.size()) > cells) {
        points.resize(static_cast<std::size_t>(cells));
    }
    const auto kept = static_cast<std::int64_t>(points.size());
    // Counts the empty cells before the text. Four characters in ten cells start at cell 6 when
    // aligned right, at 3 when centred and at 0 otherwise. With five characters centred, the
    // division rounds down to 2 and the odd cell is left on the right.
    const std::int64_t firstCell = align == PdfTextAlign::right ? cells - kept : align == PdfTextAlign::center ? (cells - kept) / 2 : 0;
    const double ascent = font.ascent() * size / 1000;
    // Centres the height of the ascent in the box, but keeps the baseline at least 2 above the
    // bottom. In a box 20 high, an ascent of 8.6 puts it 5.7 above the bottom edge.
    double baseline = box.bottom + std::max((box.top - box.bottom - ascent) / 2, 2.0);
    if (verticalAlignment == PdfFormTextVerticalAlignment::top) {
        baseline = box.top - 2 - ascent;
    } else if (verticalAlignment == PdfFormTextVerticalAlignment::bottom) {
        baseline = box.bottom + 2 + size - ascent;
    }
    writer.beginText();
    writer.font(font.resourceName(), size);
    colorStep(writer);
    double x = 0;
    double y = 0;
    bool first = true;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // A space draws nothing yet keeps its cell, since the index still counts it; the next move
        // spans the gap.
        if (points[i] == " ") {
            continue;
        }
        const double cellWidth = (box.right - box.left) / static_cast<double>(cells);
        // The middle of the cell less half the character's width. With cells 20 wide and the box
        // starting at 0, a character 6 wide in cell 1 starts at 30 - 3 = 27.
        const double target = cellWidth * (static_cast<double>(firstCell) + static_cast<double>(i) + 0.5) + box.left - font.measure(points[i], size) / 2;
        // Td moves from the start of the last Td, not from the origin, so after the first one just
        // the difference is written. Targets of 15 and 35 give 15 and then 20, with no vertical
        // move.
        writer.op("Td", { first ? target : target - x, first ? baseline : baseline - y });
        x = target;
        y = baseline;
        first = false;
        show(writer, points[i]);
    }
    writer.endText();
}

// Draws the options as rows from the field's top index down until the widget is full, marking the
// selected ones. The entries and the size are the same for all widgets; the number of rows depends
// on each box.
void PdfEditor::regenerateListBox(const PdfFormField& field)
{
    CosDocument& cos = document_->cos();
    const ParsedDefaultAppearance da = parseFieldDefaultAppearance(field.defaultAppearance().value_or(""));
    const FieldTextMetrics metrics = fieldTextMetrics(cos, field, da.fontName);
    const DaFieldFont daFont(da.fontName, metrics);
    std::optional<PdfEmbeddedFont> embedded = fieldEmbeddedFont(cos, metrics, da.fontName);
    const PdfTextFont& font = embedded ? static_cast<const PdfTextFont&>(*embedded) : daFont;
    const auto show = fieldTextShower(embedded);
    std::vector<std::string> entries;
    for (const auto& option : field.options()) {
        entries.push_back(embedded ? option.displayText : sanitizeFieldText(option.displayText));
    }
    const auto selectedIndices = field.selectedIndices();
    const std::unordered_set<std::int64_t> selected(selectedIndices.begin(), selectedIndices.end());
    const auto count = static_cast<std::int64_t>(entries.size());
    // Holds the top index inside the list: of five options, 9 becomes 4 and a negative index
    // becomes 0. With no options the inner value is at most -1, the result is 0 and no row is
    // drawn.
    const std::int64_t firstShown = std::max<std::int64_t>(0, std::min(field.topIndex(), count - 1));
    // An automatic size becomes 12 here: a list that is too long runs out of rows instead of
    // shrinking.
    const double size = da.fontSize > 0 ? da.fontSize : 12;
    const double rowHeight = 1.15 * size;
    const auto measure = [&](std::string_view line) { return font.measure(line, size); };
    const auto& widgets = field.widgets();
    for (std::size_t index = 0; index < widgets.size(); ++index) {
        const auto& widget = widgets[index];
        const auto frame = detail::widgetFrameOf(cos, *widget, [&] { return prepareWidgetRotation(field, index, *widget); });
        if (!frame) {
            continue;
        }
        const PdfRect& box = frame->box;
        if (embedded) {
            embedded->resetUsage();
        }
        ContentWriter writer;
        detail::beginTextWidget(writer, cos, *widget, *frame);
        double top = box.top - 2;
        // A row is started while more than one unit of height is left. In a box 40 high with size
        // 12, rows are 13.8 high and start at 38, 24.2 and 10.4, so there are three and the last
        // reaches below the box.
        for (std::int64_t entry = firstShown; entry < count && top > box.bottom + 1; ++entry) {
            const std::string& text = entries[static_cast<std::size_t>(entry)];
            if (selected.contains(entry)) {
                // The bar is painted before the text, since whatever comes later in the content
                // covers what came before.
                writer.fillColor(kListSelection);
                writer.rect(box.left + 1, top - rowHeight, box.width() - 2, rowHeight);
                writer.fill();
            }
            const auto [direction, align] = fieldTextLayout(field, text);
            PdfTextBoxOptions options;
            options.clip = false;
            options.clampAlign = true;
            options.vAlign = PdfTextBoxVAlign::centerLine;
            const PdfRect row { box.left + 1, top - rowHeight, box.right - 1, top };
            const std::vector<std::string> lines { text };
            // The default appearance operators are written for each row, because the fill colour
            // of a selection bar would otherwise carry over to the text.
            writePdfTextBox(writer, row, lines, align,
                [&, textDirection = direction](ContentWriter& out, const std::string& line) { show(out, pdfVisualText(line, textDirection)); },
                font, size, rowHeight, 1, measure, [&](ContentWriter& out) { out.raw(da.operators); }, options);
            top -= rowHeight;
        }
        detail::endTextWidget(writer, *frame);
        storeTextWidgetAppearance(field, widget, writer, frame->width, frame->height, da.fontName, embedded ? &*embedded : nullptr);
    }
}

// Called once the widget's content is complete: it pairs that content with its font resource and
// makes it the normal appearance. An embedded font adds its own objects to the document; otherwise
// the form's font is used.
void PdfEditor::storeTextWidgetAppearance(const PdfFormField& field, const std::shared_ptr<CosDictionary>& widget,
    const ContentWriter& writer, double width, double height, const std::string& fontName, const PdfEmbeddedFont* embedded)
{
    auto resources = std::make_shared<CosDictionary>();
    resources->set("Font",
        embedded ? embedded->buildResource([this](CosObjectPtr object) { return addObject(std::move(object)); })
                 : fieldFontResources(field, fontName));
    setNormalAppearance(*widget, detail::widgetForm(writer, width, height, std::move(resources)));
    // A separate widget is staged here, because callers stage the field's dictionary and that does
    // not cover a widget with its own object number. For a merged field the two are the same, and
    // regenerateFormAppearancesOnPage stages it after drawing.
    if (widget != field.dictionary()) {
        stageFormDictionary(field.form(), widget);
    }
}

} // namespace pdf
