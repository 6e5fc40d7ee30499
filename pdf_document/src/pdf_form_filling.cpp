// Form widget appearances drawn again from the values the form holds, each in its widget's own
// orientation, so that field text, list entries and check marks stay upright on a turned page.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <unordered_set>

#include "annotation_objects.h"
#include "pdf_document/pdf_acro_form.h"
#include "pdf_document/pdf_editor.h"
#include "pdf_document/pdf_embedded_font.h"
#include "pdf_document/pdf_geometry.h"
#include "utf8_text.h"

namespace pdf {

namespace {

constexpr std::int64_t kFillMultiline = 0x1000;
constexpr std::uint32_t kListSelection = 0x99C1DA;

struct ParsedDefaultAppearance {
    std::string operators = "0 g";
    std::string fontName = "Helv";
    // 0: automatic.
    double fontSize = 0;
};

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
        parsed.fontSize = end == size.c_str() + size.size() && std::isfinite(value) ? value : 0;
    }
    std::string operators;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (selection && i + 2 >= *selection && i <= *selection) {
            continue;
        }
        operators += (operators.empty() ? "" : " ") + tokens[i];
    }
    parsed.operators = operators.empty() ? "0 g" : operators;
    return parsed;
}

int normalizedWidgetRotation(std::int64_t rotation) { return static_cast<int>(((rotation % 360) + 360) % 360); }

std::optional<int> declaredWidgetRotation(CosDocument& cos, const CosDictionary& widget)
{
    const auto characteristics = cosCast<CosDictionary>(cos.resolve(widget.get("MK")));
    if (!characteristics) {
        return std::nullopt;
    }
    const CosObjectPtr rotation = cos.resolve(characteristics->get("R"));
    if (const auto* integer = rotation->as<CosInteger>()) {
        return normalizedWidgetRotation(integer->value());
    }
    if (const auto* real = rotation->as<CosReal>(); real != nullptr && std::isfinite(real->value()) && std::fabs(real->value()) < 1e15) {
        return normalizedWidgetRotation(static_cast<std::int64_t>(std::llround(real->value())));
    }
    return std::nullopt;
}

void setWidgetRotation(CosDocument& cos, CosDictionary& widget, int rotation)
{
    auto characteristics = std::make_shared<CosDictionary>();
    if (const auto present = cosCast<CosDictionary>(cos.resolve(widget.get("MK")))) {
        for (const auto& entry : *present) {
            characteristics->set(entry.key, entry.value);
        }
    }
    const int normalized = normalizedWidgetRotation(rotation);
    if (normalized != 0) {
        characteristics->set("R", std::make_shared<CosInteger>(normalized));
    } else {
        characteristics->remove("R");
    }
    if (characteristics->empty()) {
        widget.remove("MK");
    } else {
        widget.set("MK", characteristics);
    }
}

// A box h wide and w high about the same centre for quarter turns.
PdfRect orientedWidgetRect(double width, double height, int rotation)
{
    if (rotation == 0 || rotation == 180) {
        return { 0, 0, width, height };
    }
    return { width / 2 - height / 2, height / 2 - width / 2, width / 2 + height / 2, width / 2 + height / 2 };
}

void beginWidgetOrientation(ContentWriter& writer, int rotation, double width, double height)
{
    if (rotation != 0) {
        writer.save();
        writePdfCounterRotation(writer, rotation, width / 2, height / 2);
    }
}

void endWidgetOrientation(ContentWriter& writer, int rotation)
{
    if (rotation != 0) {
        writer.restore();
    }
}

std::optional<std::uint32_t> characteristicColor(CosDocument& cos, const CosObjectPtr& value)
{
    const auto array = cosCast<CosArray>(cos.resolve(value));
    if (!array) {
        return std::nullopt;
    }
    std::vector<double> components;
    for (const auto& element : *array) {
        const CosObjectPtr number = cos.resolve(element);
        if (const auto* integer = number->as<CosInteger>()) {
            components.push_back(static_cast<double>(integer->value()));
        } else if (const auto* real = number->as<CosReal>()) {
            components.push_back(real->value());
        } else {
            return std::nullopt;
        }
    }
    std::array<double, 3> rgb {};
    if (components.size() == 1) {
        rgb = { components[0], components[0], components[0] };
    } else if (components.size() == 3) {
        rgb = { components[0], components[1], components[2] };
    } else if (components.size() == 4) {
        const double black = 1 - components[3];
        rgb = { (1 - components[0]) * black, (1 - components[1]) * black, (1 - components[2]) * black };
    } else {
        return std::nullopt;
    }
    if (rgb[0] < 0) {
        return std::nullopt;
    }
    std::uint32_t packed = 0;
    for (const double component : rgb) {
        const double limited = std::isnan(component) ? 0.0 : std::clamp(component, 0.0, 1.0);
        packed = (packed << 8) | static_cast<std::uint32_t>(std::lround(limited * 255));
    }
    return packed;
}

void paintWidgetDecorations(ContentWriter& writer, CosDocument& cos, const CosDictionary& widget, const PdfRect& box)
{
    const auto characteristics = cosCast<CosDictionary>(cos.resolve(widget.get("MK")));
    if (!characteristics) {
        return;
    }
    if (const auto background = characteristicColor(cos, characteristics->get("BG"))) {
        writer.fillColor(*background);
        writer.rect(box.left, box.bottom, box.width(), box.height());
        writer.fill();
    }
    const auto border = characteristicColor(cos, characteristics->get("BC"));
    if (!border) {
        return;
    }
    double width = 1;
    if (const auto style = cosCast<CosDictionary>(cos.resolve(widget.get("BS")))) {
        const CosObjectPtr value = cos.resolve(style->get("W"));
        if (const auto* integer = value->as<CosInteger>()) {
            width = static_cast<double>(integer->value());
        } else if (const auto* real = value->as<CosReal>()) {
            width = real->value();
        }
    }
    if (!(width > 0)) {
        return;
    }
    writer.strokeColor(*border);
    writer.lineWidth(width);
    writer.rect(box.left + width / 2, box.bottom + width / 2, box.width() - width, box.height() - width);
    writer.stroke();
}

void paintCheckMark(ContentWriter& writer, const PdfRect& box)
{
    const double side = std::min(box.width(), box.height());
    const double x0 = box.left + (box.width() - side) / 2;
    const double y0 = box.bottom + (box.height() - side) / 2;
    writer.strokeColor(0x000000);
    writer.lineWidth(std::max(0.12 * side, 1.0));
    writer.roundLines();
    writer.moveTo(x0 + 0.22 * side, y0 + 0.52 * side);
    writer.lineTo(x0 + 0.42 * side, y0 + 0.30 * side);
    writer.lineTo(x0 + 0.78 * side, y0 + 0.72 * side);
    writer.stroke();
}

// The appearance states of the widget's /AP /N, in stored order.
std::vector<std::string> widgetStateNames(CosDocument& cos, const CosDictionary& widget)
{
    std::vector<std::string> states;
    const auto appearances = cosCast<CosDictionary>(cos.resolve(widget.get("AP")));
    const auto normal = appearances ? cosCast<CosDictionary>(cos.resolve(appearances->get("N"))) : nullptr;
    if (normal) {
        for (const auto& entry : *normal) {
            states.push_back(entry.key);
        }
    }
    return states;
}

struct FieldWidthMetrics {
    std::int64_t firstChar = 0;
    std::vector<double> widths;
};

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

class DaFieldFont final : public PdfTextFont {
public:
    DaFieldFont(std::string name, const FieldTextMetrics& metrics) : name_(std::move(name)), metrics_(&metrics) { }
    [[nodiscard]] std::string resourceName() const override { return name_; }
    [[nodiscard]] int ascent() const override { return PdfStandardFont::tryFromName(name_).value_or(PdfStandardFont::helvetica).ascent(); }
    [[nodiscard]] double measure(std::string_view text, double size) const override { return metrics_->measure(text, size); }

private:
    std::string name_;
    const FieldTextMetrics* metrics_;
};

std::shared_ptr<CosStream> widgetForm(const ContentWriter& writer, double width, double height, std::shared_ptr<CosDictionary> resources)
{
    Bytes bytes = writer.takeBytes();
    auto dictionary = std::make_shared<CosDictionary>();
    dictionary->set("Type", std::make_shared<CosName>("XObject"));
    dictionary->set("Subtype", std::make_shared<CosName>("Form"));
    dictionary->set("BBox",
        std::make_shared<CosArray>(std::vector<CosObjectPtr> { std::make_shared<CosInteger>(0), std::make_shared<CosInteger>(0),
            std::make_shared<CosReal>(width), std::make_shared<CosReal>(height) }));
    dictionary->set("Length", std::make_shared<CosInteger>(static_cast<std::int64_t>(bytes.size())));
    if (resources) {
        dictionary->set("Resources", std::move(resources));
    }
    return std::make_shared<CosStream>(std::move(dictionary), std::move(bytes));
}

// What drawing a widget needs of its geometry: the unrotated size, the turn and the oriented box.
struct WidgetFrame {
    double width = 0;
    double height = 0;
    int rotation = 0;
    PdfRect box;
};

// None for a widget without a rectangle of positive size; the rotation is asked only otherwise.
std::optional<WidgetFrame> widgetFrameOf(CosDocument& cos, const CosDictionary& widget, const std::function<int()>& rotation)
{
    const auto rect = pdfRectFrom(cos, widget.get("Rect"));
    if (!rect || !(rect->width() > 0) || !(rect->height() > 0)) {
        return std::nullopt;
    }
    WidgetFrame frame { rect->width(), rect->height(), rotation(), {} };
    frame.box = orientedWidgetRect(frame.width, frame.height, frame.rotation);
    return frame;
}

// The opening of a text or list widget's content: marked content, the turn, the decorations and a
// clip inset by 1.
void beginTextWidget(ContentWriter& writer, CosDocument& cos, const CosDictionary& widget, const WidgetFrame& frame)
{
    writer.raw("/Tx BMC");
    beginWidgetOrientation(writer, frame.rotation, frame.width, frame.height);
    writer.save();
    paintWidgetDecorations(writer, cos, widget, frame.box);
    writer.rect(frame.box.left + 1, frame.box.bottom + 1, frame.box.width() - 2, frame.box.height() - 2);
    writer.clip();
}

void endTextWidget(ContentWriter& writer, const WidgetFrame& frame)
{
    writer.restore();
    endWidgetOrientation(writer, frame.rotation);
    writer.raw("EMC");
}

std::size_t codePointCount(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) {
        (void)detail::nextCodePoint(text, at);
    }
    return count;
}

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

std::shared_ptr<PdfAcroForm> PdfEditor::acroForm() { return PdfAcroForm::of(*document_); }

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

std::string PdfEditor::maskedPasswordText(std::string_view text) { return std::string(codePointCount(text), '*'); }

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

void PdfEditor::regenerateFormAppearancesOnPage(std::int64_t pageIndex)
{
    const auto form = acroForm();
    if (!form) {
        return;
    }
    CosDocument& cos = document_->cos();
    const int rotation = normalizedWidgetRotation(document_->page(pageIndex)->rotation());
    for (const auto& field : form->fields()) {
        std::vector<std::size_t> onPage;
        const auto& widgets = field->widgets();
        for (std::size_t i = 0; i < widgets.size(); ++i) {
            if (form->pageIndexOf(*widgets[i]) == pageIndex) {
                onPage.push_back(i);
                setWidgetRotation(cos, *widgets[i], rotation);
                stageFormDictionary(*form, widgets[i]);
            }
        }
        if (onPage.empty()) {
            continue;
        }
        switch (field->type()) {
        case PdfFieldType::text:
            regenerateVariableText(*field, field->value().value_or(""));
            stageFormDictionary(*form, field->dictionary());
            break;
        case PdfFieldType::checkBox:
        case PdfFieldType::radioGroup:
            for (const std::size_t index : onPage) {
                regenerateButtonStates(*field, index, widgets[index]);
                stageFormDictionary(*form, widgets[index]);
            }
            break;
        case PdfFieldType::comboBox:
        case PdfFieldType::listBox:
            if (field->type() == PdfFieldType::listBox && !field->options().empty()) {
                regenerateListBox(*field);
            } else {
                regenerateVariableText(*field, choiceDisplay(*field));
            }
            stageFormDictionary(*form, field->dictionary());
            break;
        default:
            break;
        }
    }
}

std::string PdfEditor::choiceDisplay(const PdfFormField& field)
{
    const auto value = field.value();
    if (!value) {
        return {};
    }
    for (const auto& option : field.options()) {
        if (option.exportValue == *value) {
            return option.displayText;
        }
    }
    return *value;
}

int PdfEditor::prepareWidgetRotation(const PdfFormField& field, std::size_t index, CosDictionary& widget)
{
    CosDocument& cos = document_->cos();
    if (const auto declared = declaredWidgetRotation(cos, widget)) {
        return *declared;
    }
    const std::int64_t page = field.widgetPageIndex(static_cast<std::int64_t>(index));
    const int rotation = page < 0 || page >= document_->pageCount() ? 0 : normalizedWidgetRotation(document_->page(page)->rotation());
    if (rotation != 0) {
        setWidgetRotation(cos, widget, rotation);
    }
    return rotation;
}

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
    entry->set(fontName, reference ? CosObjectPtr(std::make_shared<CosReference>(*reference)) : CosObjectPtr(font));
    return entry;
}

namespace {

FieldTextMetrics fieldTextMetrics(CosDocument& cos, const PdfFormField& field, const std::string& fontName)
{
    FieldTextMetrics metrics;
    const auto resources = field.form().defaultResources();
    const auto fonts = resources ? cosCast<CosDictionary>(cos.resolve(resources->get("Font"))) : nullptr;
    metrics.fontDictionary = fonts ? cosCast<CosDictionary>(cos.resolve(fonts->get(fontName))) : nullptr;
    if (metrics.fontDictionary) {
        metrics.widths = fieldWidthMetrics(cos, *metrics.fontDictionary);
        const auto* base = cos.resolve(metrics.fontDictionary->get("BaseFont"))->as<CosName>();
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
    const PdfTextAlign align = q == 1 ? PdfTextAlign::center : (q == 2 || rtl) ? PdfTextAlign::right : PdfTextAlign::left;
    return { rtl ? PdfTextDirection::rtl : PdfTextDirection::ltr, align };
}

} // namespace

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
            shown = cut.empty() && withheld != nullptr && withheld->value() ? std::string(8, '*') : maskedPasswordText(cut);
        } else {
            const PdfFieldDisplay display = field.displayFor(cut);
            shown = display.text();
            color = display.color();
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
    const auto [direction, align] = fieldTextLayout(field, shown);
    const auto& widgets = field.widgets();
    for (std::size_t index = 0; index < widgets.size(); ++index) {
        const auto& widget = widgets[index];
        const auto frame = widgetFrameOf(cos, *widget, [&] { return prepareWidgetRotation(field, index, *widget); });
        if (!frame) {
            continue;
        }
        const PdfRect& box = frame->box;
        if (embedded) {
            embedded->resetUsage();
        }
        double size = da.fontSize;
        std::vector<std::string> lines;
        if (multiline) {
            if (size == 0) {
                size = 12;
                while (size > 4) {
                    const auto wrapped = pdfWrapText(drawn, [&](std::string_view line) { return font.measure(line, size); }, box.width() - 4);
                    if (static_cast<double>(wrapped.size()) * size * 1.15 > box.height() - 4) {
                        size -= 0.5;
                    } else {
                        break;
                    }
                }
            }
            lines = pdfWrapText(drawn, [&](std::string_view line) { return font.measure(line, size); }, box.width() - 4);
        } else {
            lines = { replacedLineFeeds(drawn) };
            if (size == 0) {
                size = (box.height() - 4) / 1.15;
                if (comb) {
                    double widest = 0;
                    for (const auto& point : codePointsOf(lines.front())) {
                        widest = std::max(widest, font.measure(point, size));
                    }
                    const double cell = box.width() / static_cast<double>(*field.maxLength());
                    if (widest > cell && widest > 0) {
                        size = size * cell / widest;
                    }
                } else {
                    const double textWidth = font.measure(lines.front(), size);
                    if (textWidth > box.width() - 4 && textWidth > 0) {
                        size = size * (box.width() - 4) / textWidth;
                    }
                }
                size = std::clamp(size, 4.0, 144.0);
            }
        }
        const auto colorStep = [&](ContentWriter& writer) {
            if (color) {
                writer.fillColor(*color);
            } else {
                writer.raw(da.operators);
            }
        };
        ContentWriter writer;
        beginTextWidget(writer, cos, *widget, *frame);
        if (comb) {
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
                options.vAlign = multiline ? PdfTextBoxVAlign::top : PdfTextBoxVAlign::centerLine;
            }
            const auto drawLine = [&, textDirection = direction](ContentWriter& out, const std::string& line) {
                show(out, pdfVisualText(line, textDirection));
            };
            writePdfTextBox(writer, box, lines, align, drawLine, font, size, 1.15 * size, 2,
                [&](std::string_view line) { return font.measure(line, size); }, colorStep, options);
        }
        endTextWidget(writer, *frame);
        storeTextWidgetAppearance(field, widget, writer, frame->width, frame->height, da.fontName, embedded ? &*embedded : nullptr);
    }
}

void PdfEditor::writeCombText(ContentWriter& writer, const PdfRect& box, const std::string& line, std::int64_t cells, PdfTextAlign align,
    std::optional<PdfFormTextVerticalAlignment> verticalAlignment, const PdfTextFont& font, double size,
    const std::function<void(ContentWriter&)>& colorStep, const std::function<void(ContentWriter&, const std::string&)>& show)
{
    auto points = codePointsOf(line);
    if (static_cast<std::int64_t>(points.size()) > cells) {
        points.resize(static_cast<std::size_t>(cells));
    }
    const auto kept = static_cast<std::int64_t>(points.size());
    const std::int64_t firstCell = align == PdfTextAlign::right ? cells - kept : align == PdfTextAlign::center ? (cells - kept) / 2 : 0;
    const double ascent = font.ascent() * size / 1000;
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
        if (points[i] == " ") {
            continue;
        }
        const double cellWidth = (box.right - box.left) / static_cast<double>(cells);
        const double target = cellWidth * (static_cast<double>(firstCell) + static_cast<double>(i) + 0.5) + box.left - font.measure(points[i], size) / 2;
        writer.op("Td", { first ? target : target - x, first ? baseline : baseline - y });
        x = target;
        y = baseline;
        first = false;
        show(writer, points[i]);
    }
    writer.endText();
}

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
    const std::int64_t firstShown = std::max<std::int64_t>(0, std::min(field.topIndex(), count - 1));
    const double size = da.fontSize > 0 ? da.fontSize : 12;
    const double rowHeight = 1.15 * size;
    const auto measure = [&](std::string_view line) { return font.measure(line, size); };
    const auto& widgets = field.widgets();
    for (std::size_t index = 0; index < widgets.size(); ++index) {
        const auto& widget = widgets[index];
        const auto frame = widgetFrameOf(cos, *widget, [&] { return prepareWidgetRotation(field, index, *widget); });
        if (!frame) {
            continue;
        }
        const PdfRect& box = frame->box;
        if (embedded) {
            embedded->resetUsage();
        }
        ContentWriter writer;
        beginTextWidget(writer, cos, *widget, *frame);
        double top = box.top - 2;
        for (std::int64_t entry = firstShown; entry < count && top > box.bottom + 1; ++entry) {
            const std::string& text = entries[static_cast<std::size_t>(entry)];
            if (selected.contains(entry)) {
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
            writePdfTextBox(writer, row, lines, align,
                [&, textDirection = direction](ContentWriter& out, const std::string& line) { show(out, pdfVisualText(line, textDirection)); },
                font, size, rowHeight, 1, measure, [&](ContentWriter& out) { out.raw(da.operators); }, options);
            top -= rowHeight;
        }
        endTextWidget(writer, *frame);
        storeTextWidgetAppearance(field, widget, writer, frame->width, frame->height, da.fontName, embedded ? &*embedded : nullptr);
    }
}

void PdfEditor::regenerateButtonStates(const PdfFormField& field, std::size_t index, const std::shared_ptr<CosDictionary>& widget)
{
    CosDocument& cos = document_->cos();
    const auto frame = widgetFrameOf(cos, *widget, [&] { return prepareWidgetRotation(field, index, *widget); });
    if (!frame) {
        return;
    }
    std::vector<std::string> states = widgetStateNames(cos, *widget);
    if (std::all_of(states.begin(), states.end(), [](const std::string& state) { return state == "Off"; })) {
        const auto onStates = field.onStates();
        states.push_back(onStates.empty() ? "Yes" : onStates.front());
    }
    if (std::find(states.begin(), states.end(), "Off") == states.end()) {
        states.emplace_back("Off");
    }
    auto normal = std::make_shared<CosDictionary>();
    for (const auto& state : states) {
        ContentWriter writer;
        beginWidgetOrientation(writer, frame->rotation, frame->width, frame->height);
        paintWidgetDecorations(writer, cos, *widget, frame->box);
        if (state != "Off") {
            paintCheckMark(writer, frame->box);
        }
        endWidgetOrientation(writer, frame->rotation);
        normal->set(state, std::make_shared<CosReference>(addObject(widgetForm(writer, frame->width, frame->height, nullptr))));
    }
    auto appearances = std::make_shared<CosDictionary>();
    appearances->set("N", normal);
    widget->set("AP", appearances);
}

void PdfEditor::storeTextWidgetAppearance(const PdfFormField& field, const std::shared_ptr<CosDictionary>& widget,
    const ContentWriter& writer, double width, double height, const std::string& fontName, const PdfEmbeddedFont* embedded)
{
    auto resources = std::make_shared<CosDictionary>();
    resources->set("Font",
        embedded ? embedded->buildResource([this](CosObjectPtr object) { return addObject(std::move(object)); })
                 : fieldFontResources(field, fontName));
    setNormalAppearance(*widget, widgetForm(writer, width, height, std::move(resources)));
    if (widget != field.dictionary()) {
        stageFormDictionary(field.form(), widget);
    }
}

CosReference PdfEditor::setNormalAppearance(CosDictionary& widget, std::shared_ptr<CosStream> appearance)
{
    CosDocument& cos = document_->cos();
    const CosReference reference = addObject(std::move(appearance));
    const CosObjectPtr stored = cos.resolve(widget.get("AP"));
    if (const auto appearances = cosCast<CosDictionary>(stored)) {
        appearances->set("N", std::make_shared<CosReference>(reference));
        // An appearance dictionary of its own number is written only when it is recorded too.
        if (cos.referenceTo(*appearances)) {
            updater_.markChanged(appearances);
        }
    } else {
        auto created = std::make_shared<CosDictionary>();
        created->set("N", std::make_shared<CosReference>(reference));
        widget.set("AP", created);
    }
    return reference;
}

void PdfEditor::stageFormDictionary(PdfAcroForm& form, const std::shared_ptr<CosDictionary>& dictionary)
{
    CosDocument& cos = document_->cos();
    std::unordered_set<const CosDictionary*> seen;
    for (auto node = dictionary; node && seen.insert(node.get()).second; node = cosCast<CosDictionary>(cos.resolve(node->get("Parent")))) {
        if (const auto reference = cos.referenceTo(*node)) {
            updater_.replaceObject(reference->objectNumber(), node);
            return;
        }
    }
    if (cos.referenceTo(*form.dictionary())) {
        updater_.markChanged(form.dictionary());
    } else {
        updater_.markChanged(document_->catalog());
    }
}

} // namespace pdf
