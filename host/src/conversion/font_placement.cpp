/*
 * Replays the text and transform operators of a page's content stream to learn where text is
 * shown, in which font and at what drawn size. fontPlacements builds the page space and runs a
 * scanner over the content; apply updates the current transform, text position and font, and
 * record turns that shared state into one placement per show operation. The state depends on
 * stream order, so operations must be applied exactly as they come.
 */
#include "conversion/font_placement.h"

#include "conversion/content_operands.h"
#include "conversion/page_space.h"

#include <pdf_cos/pdf_matrix.h>
#include <pdf_document/pdf_document.h>
#include <pdf_document/pdf_page.h>

#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <unordered_map>

namespace host {
namespace {

// Good for one scan: scan moves the placements out and leaves the transform and font state as the
// content left them. It keeps references to the page space and the page's document, so both must
// outlive it.
class FontPlacementScanner {
public:
    FontPlacementScanner(const pdf::PdfPage& page, const PageSpace& space) : cos_(page.document().cos()), space_(space)
    {
        const auto resources = page.resources();
        fonts_ = pdf::cosCast<pdf::CosDictionary>(cos_.resolve(resources->get("Font")));
    }

    std::vector<FontPlacement> scan(const pdf::Bytes& content)
    {
        scanContent(content, isFollowed, [this](const pdf::ContentOperation& operation) { apply(operation); });
        return std::move(placements_);
    }

private:
    // This list and the branches of apply belong together. The last branch there takes whatever is
    // left over to be Tj or TJ, so a name added here needs a branch of its own.
    static bool isFollowed(std::string_view name)
    {
        return name == "q" || name == "Q" || name == "cm" || name == "BT" || name == "Td" || name == "TD" || name == "Tm" ||
               name == "Tf" || name == "Tj" || name == "TJ";
    }

    void apply(const pdf::ContentOperation& operation)
    {
        const std::string& name = operation.operatorName();
        OperandStack operands(operation);
        if (name == "q") {
            stack_.push_back(transform_);
        } else if (name == "Q") {
            // A Q without a matching q is ignored, because taking from an empty stack would be
            // undefined.
            if (!stack_.empty()) {
                transform_ = stack_.back();
                stack_.pop_back();
            }
        } else if (name == "cm") {
            if (const auto matrix = matrixOperands(operands)) {
                // The order of the product matters: the operand applies to coordinates first and
                // the transform in force so far after it.
                transform_ = matrix->concat(transform_);
            }
        } else if (name == "BT") {
            // Each text object starts at the origin with an identity matrix, so nothing carries
            // over from the one before. The selected font does carry over.
            textOrigin_ = {0, 0};
            textMatrix_ = pdf::PdfMatrix::identity();
        } else if (name == "Td" || name == "TD") {
            moveLine(operands);
        } else if (name == "Tm") {
            if (const auto m = matrixOperands(operands)) {
                // The matrix is split: its linear part goes here and its translation into
                // textOrigin_, so moveLine only has to change the origin.
                textMatrix_ = pdf::PdfMatrix(m->a(), m->b(), m->c(), m->d(), 0, 0);
                textOrigin_ = {m->e(), m->f()};
            }
        } else if (name == "Tf") {
            selectFont(operands);
        } else if (name == "Tj" ? operands.take<pdf::CosString>() != nullptr : operands.take<pdf::CosArray>() != nullptr) {
            record();
        }
    }

    // The leading of TD is not tracked: no placement depends on it.
    void moveLine(OperandStack& operands)
    {
        // Operands come off the stack last first, so ty is read before tx. Nothing moves unless
        // both are numbers.
        const auto ty = operands.number();
        const auto tx = ty ? operands.number() : std::nullopt;
        if (!tx) {
            return;
        }
        const pdf::PdfMatrix& m = textMatrix_;
        // The offset is in text space and goes through the text matrix. After Tm 2 0 0 2 100 700,
        // Td 10 -5 gives x = 100 + 10 * 2 = 120 and y = 700 - 5 * 2 = 690.
        textOrigin_.x += *tx * m.a() + *ty * m.c();
        textOrigin_.y += *tx * m.b() + *ty * m.d();
    }

    void selectFont(OperandStack& operands)
    {
        const auto size = operands.number();
        const auto resource = size ? operands.name() : std::nullopt;
        if (!resource) {
            return;
        }
        // Name and size are set together, so the starting size of 12 is never recorded: record
        // skips everything while the name is empty.
        fontSize_ = *size;
        fontName_ = baseFontName(*resource);
    }

    // The /BaseFont of the font resource without its subset prefix; empty when the resource is
    // not there or names no base font.
    QString baseFontName(const std::string& resource)
    {
        const auto known = baseFonts_.find(resource);
        if (known != baseFonts_.end()) {
            return known->second;
        }
        QString name;
        if (fonts_) {
            const auto font = pdf::cosCast<pdf::CosDictionary>(cos_.resolve(fonts_->get(resource)));
            const auto baseFont = font ? pdf::cosCast<pdf::CosName>(cos_.resolve(font->get("BaseFont"))) : nullptr;
            if (baseFont) {
                const std::string& value = baseFont->value();
                // "ABCDEF+Calibri-Bold" becomes "Calibri-Bold"; a name without "+" is kept whole.
                const std::size_t plus = value.rfind('+');
                name = QString::fromStdString(plus == std::string::npos ? value : value.substr(plus + 1));
            }
        }
        // Empty names are kept too, so a resource that is missing or names no base font is looked
        // up only once.
        baseFonts_.emplace(resource, name);
        return name;
    }

    void record()
    {
        if (fontName_.isEmpty() || placements_.size() >= maxFontPlacements || !std::isfinite(fontSize_) || !(fontSize_ > 0)) {
            return;
        }
        const pdf::PdfMatrix& t = transform_;
        const pdf::PdfPoint origin{textOrigin_.x * t.a() + textOrigin_.y * t.c() + t.e(),
                                   textOrigin_.x * t.b() + textOrigin_.y * t.d() + t.f()};
        if (!std::isfinite(origin.x) || !std::isfinite(origin.y)) {
            return;
        }
        // The text space's vertical unit on the page.
        const pdf::PdfMatrix& m = textMatrix_;
        // The length of the vector (0, 1) after the text matrix and the page transform, so
        // rotation does not change it. With a text matrix scaling by 2 and a transform scaling by
        // 0.5 it is 1, and a 12 point font stays 12.
        const double scale = std::hypot(m.c() * t.a() + m.d() * t.c(), m.c() * t.b() + m.d() * t.d());
        const double size = fontSize_ * scale;
        if (!std::isfinite(size) || !(size > 0)) {
            return;
        }
        placements_.push_back({space_.fromUserSpace(origin), fontName_, size});
    }

    pdf::CosDocument& cos_;
    const PageSpace& space_;
    std::shared_ptr<pdf::CosDictionary> fonts_;
    std::unordered_map<std::string, QString> baseFonts_;

    pdf::PdfMatrix transform_ = pdf::PdfMatrix::identity();
    std::vector<pdf::PdfMatrix> stack_;
    pdf::PdfPoint textOrigin_;
    pdf::PdfMatrix textMatrix_ = pdf::PdfMatrix::identity();
    QString fontName_;
    double fontSize_ = 12;
    std::vector<FontPlacement> placements_;
};

} // namespace

// The size of 12 passed to the lookup has no effect on the family. An uninstalled "Calibri-Bold"
// gives "Calibri".
QString FontPlacement::family(const InstalledFonts& fonts) const
{
    if (const auto font = fonts.named(name, 12)) {
        return font->family;
    }
    return name.section(QLatin1Char('-'), 0, 0);
}

std::vector<FontPlacement> fontPlacements(const pdf::PdfPage& page)
{
    try {
        // Kept in a named variable because the scanner holds only a reference to it. Placements
        // gathered before an exception are lost with the scanner, so the result is never partial.
        const PageSpace space = PageSpace::of(page);
        return FontPlacementScanner(page, space).scan(page.contentBytes());
    } catch (const std::exception&) {
        // Content the scanner cannot read gives no placements: fonts then come from the text
        // layer alone.
        return {};
    }
}

} // namespace host
