#include "conversion/vector_overlay.h"

#include "conversion/content_operands.h"
#include "conversion/page_rendering.h"
#include "conversion/page_space.h"

#include <palvex_pdf/core/memory_pdf_document.h>
#include <palvex_pdf/core/paeth_png_encoder.h>

#include <pdf_document/pdf_page.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string_view>
#include <vector>

namespace host {
namespace {

// A colour component above this counts as white.
constexpr double whiteComponent = 0.97;
// A white fill at least this share of the crop box each way is the page's background.
constexpr double backgroundShare = 0.95;

enum class Paint { stroke, fill, fillAndStroke };

QTransform transformOf(const pdf::PdfMatrix& m) { return QTransform(m.a(), m.b(), m.c(), m.d(), m.e(), m.f()); }

// A colour as the content gives it, before it is clamped for painting.
struct Rgb {
    double red = 0;
    double green = 0;
    double blue = 0;

    [[nodiscard]] QColor color() const
    {
        const auto component = [](double value) { return static_cast<float>(std::clamp(value, 0.0, 1.0)); };
        return QColor::fromRgbF(component(red), component(green), component(blue));
    }
    [[nodiscard]] bool isWhite() const { return red > whiteComponent && green > whiteComponent && blue > whiteComponent; }
};

Rgb cmyk(double c, double m, double y, double k) { return {(1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)}; }

// Paints the paths of one page's content onto a transparent image. The path is kept in pixels as
// it is built, each point placed by the CTM of its moment, as a PDF consumer keeps it; strokes are
// drawn in the user space of the painting operator, so the line width scales as PDF scales it.
class VectorScanner {
public:
    VectorScanner(QImage& bitmap, const PageSpace& space, double scale) : painter_(&bitmap), crop_(space.cropBox())
    {
        painter_.setRenderHint(QPainter::Antialiasing);
        // Page space to pixels: y flipped, the page's lower edge on the image's lower edge.
        const QTransform toPixels(scale, 0, 0, -scale, 0, bitmap.height());
        style_.ctm = transformOf(space.userSpaceMatrix()) * toPixels;
    }

    void scan(const pdf::Bytes& content)
    {
        scanContent(content, isFollowed, [this](const pdf::ContentOperation& operation) { apply(operation); });
        painter_.end();
    }

    [[nodiscard]] int paintedPaths() const { return paintedPaths_; }

private:
    // What "q" saves and "Q" restores besides the painter's clip.
    struct Style {
        QTransform ctm;
        QColor fill = Qt::black;
        QColor stroke = Qt::black;
        double lineWidth = 1;
        bool fillIsWhite = false;
        // A clip waiting for the next painting operator or "n", with its rule: true for even-odd.
        std::optional<bool> clipEvenOdd;
    };

    static bool isFollowed(std::string_view name)
    {
        static constexpr std::string_view followed[] = {"q",  "Q", "cm", "w",  "m",  "l", "c",  "v",  "y",  "h", "re",
                                                        "W",  "W*", "n", "S",  "s",  "f", "F",  "f*", "B",  "B*", "b",
                                                        "b*", "rg", "RG", "g", "G",  "k", "K",  "sc", "scn", "SC", "SCN"};
        return std::find(std::begin(followed), std::end(followed), name) != std::end(followed);
    }

    // `count` finite numbers in operand order, or none.
    static std::optional<std::vector<double>> numbers(OperandStack& operands, int count)
    {
        std::vector<double> values(static_cast<std::size_t>(count));
        for (int i = count - 1; i >= 0; --i) {
            const auto value = operands.number();
            if (!value || !std::isfinite(*value)) {
                return std::nullopt;
            }
            values[static_cast<std::size_t>(i)] = *value;
        }
        return values;
    }

    void apply(const pdf::ContentOperation& operation)
    {
        const std::string& name = operation.operatorName();
        OperandStack operands(operation);
        if (name == "q" || name == "Q" || name == "cm" || name == "w") {
            applyState(name, operands);
        } else if (name == "m" || name == "l" || name == "c" || name == "v" || name == "y" || name == "h" || name == "re") {
            applyPath(name, operands);
        } else if (name == "W" || name == "W*" || name == "n") {
            applyClip(name);
        } else if (name == "S" || name == "s") {
            paintVectorPath(Paint::stroke, Qt::WindingFill, name == "s");
        } else if (name == "f" || name == "F" || name == "f*") {
            paintVectorPath(Paint::fill, name == "f*" ? Qt::OddEvenFill : Qt::WindingFill, false);
        } else if (name == "B" || name == "B*" || name == "b" || name == "b*") {
            paintVectorPath(Paint::fillAndStroke, name.back() == '*' ? Qt::OddEvenFill : Qt::WindingFill, name[0] == 'b');
        } else {
            applyColor(name, operands);
        }
    }

    void applyState(const std::string& name, OperandStack& operands)
    {
        if (name == "q") {
            styleStack_.push_back(style_);
            painter_.save();
        } else if (name == "Q") {
            if (!styleStack_.empty()) {
                style_ = styleStack_.back();
                styleStack_.pop_back();
                painter_.restore();
            }
        } else if (name == "cm") {
            if (const auto m = numbers(operands, 6)) {
                const std::vector<double>& v = *m;
                style_.ctm = QTransform(v[0], v[1], v[2], v[3], v[4], v[5]) * style_.ctm;
            }
        } else if (const auto width = numbers(operands, 1)) {
            style_.lineWidth = std::max((*width)[0], 0.0);
        }
    }

    QPointF pixel(double x, double y) const { return style_.ctm.map(QPointF(x, y)); }

    void applyPath(const std::string& name, OperandStack& operands)
    {
        if (name == "m" || name == "re") {
            const auto v = numbers(operands, name == "m" ? 2 : 4);
            if (v && name == "m") {
                path_.moveTo(pixel((*v)[0], (*v)[1]));
            } else if (v) {
                const double x = (*v)[0];
                const double y = (*v)[1];
                const double w = (*v)[2];
                const double h = (*v)[3];
                path_.moveTo(pixel(x, y));
                path_.lineTo(pixel(x + w, y));
                path_.lineTo(pixel(x + w, y + h));
                path_.lineTo(pixel(x, y + h));
                path_.closeSubpath();
            }
            return;
        }
        // Without a current point there is nothing to extend.
        if (path_.elementCount() == 0) {
            return;
        }
        if (name == "h") {
            path_.closeSubpath();
        } else if (name == "l") {
            if (const auto v = numbers(operands, 2)) {
                path_.lineTo(pixel((*v)[0], (*v)[1]));
            }
        } else if (name == "c") {
            if (const auto v = numbers(operands, 6)) {
                path_.cubicTo(pixel((*v)[0], (*v)[1]), pixel((*v)[2], (*v)[3]), pixel((*v)[4], (*v)[5]));
            }
        } else if (name == "v") {
            // The first control point is the current point.
            if (const auto v = numbers(operands, 4)) {
                path_.cubicTo(path_.currentPosition(), pixel((*v)[0], (*v)[1]), pixel((*v)[2], (*v)[3]));
            }
        } else if (const auto v = numbers(operands, 4)) {
            // "y": the second control point is the end point.
            const QPointF end = pixel((*v)[2], (*v)[3]);
            path_.cubicTo(pixel((*v)[0], (*v)[1]), end, end);
        }
    }

    void applyClip(const std::string& name)
    {
        if (name == "W" || name == "W*") {
            style_.clipEvenOdd = name == "W*";
            return;
        }
        applyPendingClip(path_);
        path_ = QPainterPath();
    }

    void applyPendingClip(QPainterPath clip)
    {
        if (!style_.clipEvenOdd) {
            return;
        }
        clip.setFillRule(*style_.clipEvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
        painter_.setTransform(QTransform());
        painter_.setClipPath(clip, Qt::IntersectClip);
        style_.clipEvenOdd.reset();
    }

    void paintVectorPath(Paint paint, Qt::FillRule rule, bool close)
    {
        if (close && path_.elementCount() > 0) {
            path_.closeSubpath();
        }
        if (path_.elementCount() == 0) {
            return;
        }
        QPainterPath path;
        std::swap(path, path_);
        // The path in the operator's user space: for the stroke, and for the background test.
        bool invertible = false;
        const QTransform toUser = style_.ctm.inverted(&invertible);
        const bool background = paint != Paint::stroke && style_.fillIsWhite;
        std::optional<QPainterPath> userPath;
        if (invertible && (paint != Paint::fill || background)) {
            userPath = toUser.map(path);
        }
        if (!(background && userPath && coversCrop(*userPath))) {
            draw(paint, rule, path, userPath);
            ++paintedPaths_;
        }
        applyPendingClip(path);
    }

    bool coversCrop(const QPainterPath& userPath) const
    {
        const QRectF box = userPath.boundingRect();
        return box.width() >= backgroundShare * crop_.width() && box.height() >= backgroundShare * crop_.height();
    }

    void draw(Paint paint, Qt::FillRule rule, QPainterPath& path, const std::optional<QPainterPath>& userPath)
    {
        if (paint != Paint::stroke) {
            path.setFillRule(rule);
            painter_.setTransform(QTransform());
            painter_.fillPath(path, style_.fill);
        }
        // A CTM that flattens everything leaves no line to draw.
        if (paint != Paint::fill && userPath) {
            QPen pen(style_.stroke, style_.lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            // PDF's miter limit (10 by default) is the whole miter's length in line widths; Qt's
            // counts from the joint, in half of that.
            pen.setMiterLimit(5);
            painter_.setTransform(style_.ctm);
            painter_.strokePath(*userPath, pen);
        }
    }

    void applyColor(const std::string& name, OperandStack& operands)
    {
        const bool stroke = name == "RG" || name == "G" || name == "K" || name == "SC" || name == "SCN";
        std::optional<Rgb> rgb;
        if (name == "rg" || name == "RG") {
            if (const auto v = numbers(operands, 3)) {
                rgb = Rgb{(*v)[0], (*v)[1], (*v)[2]};
            }
        } else if (name == "g" || name == "G") {
            if (const auto v = numbers(operands, 1)) {
                rgb = Rgb{(*v)[0], (*v)[0], (*v)[0]};
            }
        } else if (name == "k" || name == "K") {
            if (const auto v = numbers(operands, 4)) {
                rgb = cmyk((*v)[0], (*v)[1], (*v)[2], (*v)[3]);
            }
        } else {
            rgb = rgbOfNumbers(vectorColorNumbers(operands));
        }
        if (rgb) {
            setVectorColor(*rgb, stroke);
        }
    }

    // Up to four numbers from the end of the operands, in operand order; none at all when one of
    // them is not finite.
    static std::vector<double> vectorColorNumbers(OperandStack& operands)
    {
        std::vector<double> values;
        while (values.size() < 4) {
            const auto value = operands.number();
            if (!value) {
                break;
            }
            if (!std::isfinite(*value)) {
                return {};
            }
            values.push_back(*value);
        }
        std::reverse(values.begin(), values.end());
        return values;
    }

    // Colour spaces are not tracked: the count of numbers decides.
    static std::optional<Rgb> rgbOfNumbers(const std::vector<double>& v)
    {
        switch (v.size()) {
        case 4:
            return cmyk(v[0], v[1], v[2], v[3]);
        case 3:
            return Rgb{v[0], v[1], v[2]};
        case 1:
            return Rgb{v[0], v[0], v[0]};
        default:
            return std::nullopt;
        }
    }

    void setVectorColor(const Rgb& rgb, bool stroke)
    {
        if (stroke) {
            style_.stroke = rgb.color();
        } else {
            style_.fill = rgb.color();
            style_.fillIsWhite = rgb.isWhite();
        }
    }

    QPainter painter_;
    pdf::PdfRect crop_;
    Style style_;
    std::vector<Style> styleStack_;
    QPainterPath path_;
    int paintedPaths_ = 0;
};

} // namespace

std::optional<app::SecureBytes> vectorOverlay(const pdf::PdfPage& page)
{
    const PageSpace space = PageSpace::of(page);
    const double scale = std::min(2.0, 2600 / std::max(space.width(), space.height()));
    const QSize pixels = PageRendering::pixelSize(space.bounds(), scale);
    if (pixels.isEmpty()) {
        return std::nullopt;
    }
    QImage bitmap(pixels, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull()) {
        return std::nullopt;
    }
    bitmap.fill(Qt::transparent);
    std::optional<app::SecureBytes> png;
    try {
        VectorScanner scanner(bitmap, space, scale);
        scanner.scan(page.contentBytes());
        if (scanner.paintedPaths() > 0) {
            png = app::encodePaethPng(bitmap, app::PngChannels::rgba, QStringLiteral("The page's drawing could not be encoded."));
        }
    } catch (const std::exception&) {
        png.reset();
    }
    app::wipeImage(bitmap);
    return png;
}

} // namespace host
