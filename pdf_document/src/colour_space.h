#pragma once

// Colour spaces as content streams select them, reduced to what a reader of the page needs: the
// colour a set of components stands for, in sRGB. Device CMYK goes through the naive formula
// (1 − c)(1 − k); ICC profiles are not applied (their component count picks the device space);
// Separation and DeviceN go through their tint transform when it is a sampled, exponential or
// stitching function, else their tint darkens grey.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_object.h"
#include "pdf_document/pdf_text_page.h"

namespace pdf::detail {

// A function of ISO 32000-1, 7.10, of type 0 (sampled), 2 (exponential) or 3 (stitching).
class PdfFunction {
public:
    // None for other types, malformed dictionaries and stitching nested too deeply.
    [[nodiscard]] static std::shared_ptr<const PdfFunction> read(CosDocument& cos, const CosObjectPtr& object, int depth = 0);

    [[nodiscard]] std::vector<double> evaluate(std::span<const double> inputs) const;

private:
    int type_ = 2;
    std::vector<double> domain_;
    std::vector<double> range_;
    // Type 2.
    std::vector<double> c0_;
    std::vector<double> c1_;
    double exponent_ = 1;
    // Type 3.
    std::vector<std::shared_ptr<const PdfFunction>> functions_;
    std::vector<double> bounds_;
    std::vector<double> encode_;
    // Type 0: samples in [0, 1], outputs varying fastest; `size_` per input.
    std::vector<int> size_;
    std::vector<double> decode_;
    std::vector<double> samples_;
    std::size_t outputs_ = 0;
};

class ColourSpace {
public:
    enum class Family { gray, rgb, cmyk, lab, indexed, separation, pattern };

    // The device spaces, shared.
    [[nodiscard]] static const std::shared_ptr<const ColourSpace>& deviceGray();
    [[nodiscard]] static const std::shared_ptr<const ColourSpace>& deviceRgb();
    [[nodiscard]] static const std::shared_ptr<const ColourSpace>& deviceCmyk();

    // A name or array operand of "cs"/"CS", names looked up in the /ColorSpace resources; none
    // when it names nothing readable.
    [[nodiscard]] static std::shared_ptr<const ColourSpace> read(
        CosDocument& cos, const CosObjectPtr& value, const std::shared_ptr<CosDictionary>& colourSpaces, int depth = 0);

    [[nodiscard]] Family family() const { return family_; }
    [[nodiscard]] std::size_t components() const { return components_; }
    // The initial colour of ISO 32000-1, 8.6.5.
    [[nodiscard]] std::vector<double> initial() const;
    // sRGB of the components (missing ones read as 0), alpha 255.
    [[nodiscard]] PdfRgba rgb(std::span<const double> values) const;

private:
    ColourSpace(Family family, std::size_t components) : family_(family), components_(components) {}

    Family family_;
    std::size_t components_;
    // Lab: white point X Y Z and the a*, b* ranges.
    std::array<double, 3> whitePoint_ { 0.9505, 1.0, 1.089 };
    std::array<double, 4> labRange_ { -100, 100, -100, 100 };
    // Indexed: the base, the highest index and the table; Separation/DeviceN and patterns: the base.
    std::shared_ptr<const ColourSpace> base_;
    int highest_ = 0;
    std::vector<std::uint8_t> lookup_;
    std::shared_ptr<const PdfFunction> tint_;
};

} // namespace pdf::detail
