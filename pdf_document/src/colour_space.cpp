/*
 * Turns colour spaces and functions of a PDF into small immutable objects, and component values
 * into 8-bit sRGB. The static read functions check an object's shape once and return null when
 * they cannot use it, so that evaluate and rgb can index the stored tables without checking again.
 * Indexed, Separation and DeviceN spaces hold a base space, and rgb hands the looked-up or tinted
 * components on to it until a space that computes a colour itself is reached. Reading needs the
 * document, while a finished space or function no longer does.
 */
#include "colour_space.h"

#include <algorithm>
#include <cmath>

#include "cos_numbers.h"
#include "pdf_cos/cos_exceptions.h"

namespace pdf::detail {
namespace {

// Each nested read passes depth + 1 and a depth above this yields null, so a space or stitching
// function that refers to itself ends instead of recursing without limit.
constexpr int kMaxNesting = 8;
// Samples of one sampled function at most: a table large enough for any real tint transform.
constexpr std::size_t kMaxSamples = 1 << 20;

// NaN and both infinities become 0, positive infinity included. std::clamp alone would let NaN
// through to the rounding in channel, where its integer value is unspecified.
double clamp01(double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0; }

// Rounds half away from zero: 0.5 gives 127.5 and so 128.
std::uint8_t channel(double value) { return static_cast<std::uint8_t>(std::lround(clamp01(value) * 255)); }

PdfRgba fromUnit(double red, double green, double blue) { return { channel(red), channel(green), channel(blue), 255 }; }

// Lets callers pass fewer components than a space has; the missing ones count as 0.
double at(std::span<const double> values, std::size_t index) { return index < values.size() ? values[index] : 0; }

// Linear sRGB component to its encoded value.
double srgbEncoded(double linear)
{
    // Clamping first keeps a negative component, which an out-of-gamut Lab colour produces, away
    // from the power function.
    linear = clamp01(linear);
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// Maps x from one interval to the other without clamping, so an x outside the first extrapolates.
// An interval of no width gives yMin instead of a division by zero.
double interpolate(double x, double xMin, double xMax, double yMin, double yMax)
{
    return xMax == xMin ? yMin : yMin + (x - xMin) * (yMax - yMin) / (xMax - xMin);
}

} // namespace

// Reads the entries the types share, then those of the given type, and refuses whatever would make
// evaluate index past a table. A missing FunctionType matches no branch and ends in null.
std::shared_ptr<const PdfFunction> PdfFunction::read(CosDocument& cos, const CosObjectPtr& object, int depth)
{
    if (depth > kMaxNesting) {
        return nullptr;
    }
    const CosObjectPtr resolved = cos.resolve(object);
    // A sampled function has to be a stream; the other two types need only the dictionary, whether
    // it stands alone or belongs to a stream.
    const auto stream = cosCast<CosStream>(resolved);
    const auto dictionary = stream ? stream->dictionary() : cosCast<CosDictionary>(resolved);
    if (!dictionary) {
        return nullptr;
    }
    auto function = std::make_shared<PdfFunction>();
    const auto type = numberOf(cos.resolve(dictionary->get("FunctionType")));
    function->domain_ = numbersOf(cos, dictionary->get("Domain")).value_or(std::vector<double> { 0, 1 });
    function->range_ = numbersOf(cos, dictionary->get("Range")).value_or(std::vector<double> {});
    // At least one pair must be there, because evaluate reads the first two domain values
    // unconditionally for types 2 and 3.
    if (function->domain_.size() < 2) {
        return nullptr;
    }
    if (type == 2) {
        function->type_ = 2;
        function->c0_ = numbersOf(cos, dictionary->get("C0")).value_or(std::vector<double> { 0 });
        function->c1_ = numbersOf(cos, dictionary->get("C1")).value_or(std::vector<double> { 1 });
        function->exponent_ = numberOf(cos.resolve(dictionary->get("N"))).value_or(1);
        // evaluate walks C0 and C1 together by the size of C0, so their lengths must agree. With
        // both absent there is one output running from 0 to 1.
        return function->c0_.size() == function->c1_.size() ? function : nullptr;
    }
    if (type == 3) {
        function->type_ = 3;
        const auto parts = cosCast<CosArray>(cos.resolve(dictionary->get("Functions")));
        function->bounds_ = numbersOf(cos, dictionary->get("Bounds")).value_or(std::vector<double> {});
        function->encode_ = numbersOf(cos, dictionary->get("Encode")).value_or(std::vector<double> {});
        // k parts need k − 1 bounds between them and 2k encode values: three parts take two bounds
        // and six encode values. evaluate relies on these sizes.
        if (!parts || parts->empty() || parts->size() > 256 || function->bounds_.size() + 1 != parts->size()
            || function->encode_.size() < 2 * parts->size()) {
            return nullptr;
        }
        for (const auto& part : parts->items()) {
            // One unreadable part refuses the whole function, so the list stays aligned with
            // bounds and encode.
            auto read = PdfFunction::read(cos, part, depth + 1);
            if (!read) {
                return nullptr;
            }
            function->functions_.push_back(std::move(read));
        }
        return function;
    }
    if (type == 0 && stream) {
        function->type_ = 0;
        const auto sizes = numbersOf(cos, dictionary->get("Size")).value_or(std::vector<double> {});
        const auto bits = numberOf(cos.resolve(dictionary->get("BitsPerSample"))).value_or(0);
        const std::size_t inputs = function->domain_.size() / 2;
        // The number of outputs is known only from Range, which is why a sampled function without
        // it is refused below.
        function->outputs_ = function->range_.size() / 2;
        if (sizes.size() != inputs || inputs == 0 || function->outputs_ == 0
            || !(bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 12 || bits == 16 || bits == 24 || bits == 32)) {
            return nullptr;
        }
        std::size_t count = function->outputs_;
        for (const double size : sizes) {
            // The limit is tested by division before the product is formed, so count cannot
            // overflow. With 3 outputs and a size of 256, 3 is compared with 1048576 / 256 = 4096
            // and count becomes 768. The negated comparison also refuses NaN.
            if (!(size >= 1) || size > static_cast<double>(kMaxSamples) || count > kMaxSamples / static_cast<std::size_t>(size)) {
                return nullptr;
            }
            function->size_.push_back(static_cast<int>(size));
            count *= static_cast<std::size_t>(size);
        }
        // Without Encode each input spans its whole sample row, from index 0 to size − 1; without
        // Decode the samples spread over Range.
        std::vector<double> encode;
        for (const double size : sizes) {
            encode.insert(encode.end(), { 0, size - 1 });
        }
        function->encode_ = numbersOf(cos, dictionary->get("Encode")).value_or(encode);
        function->decode_ = numbersOf(cos, dictionary->get("Decode")).value_or(function->range_);
        if (function->encode_.size() < 2 * inputs || function->decode_.size() < 2 * function->outputs_) {
            return nullptr;
        }
        CosBytes data;
        try {
            data = cos.decodeStreamData(stream);
        } catch (const CosException&) {
            return nullptr;
        }
        const auto width = static_cast<std::size_t>(bits);
        // Makes sure the bit loop below stays inside the data. Three bytes hold two 12-bit
        // samples, so a count of 3 would be refused.
        if (data.size() * 8 / width < count) {
            return nullptr;
        }
        const ByteView bytes = data.view();
        const double maximum = std::pow(2.0, bits) - 1;
        function->samples_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t value = 0;
            // Samples are packed back to back, highest bit first, with no padding between rows.
            // With 4 bits the byte 0x5A yields 5 and 10, stored as 5/15 and 10/15.
            for (std::size_t bit = i * width; bit < (i + 1) * width; ++bit) {
                value = (value << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1U);
            }
            function->samples_.push_back(static_cast<double>(value) / maximum);
        }
        return function;
    }
    return nullptr;
}

// Clamps the inputs to the domain, computes by type, then clamps the outputs to the range. Missing
// inputs count as 0, and a non-finite one takes the first value of its domain pair.
std::vector<double> PdfFunction::evaluate(std::span<const double> inputs) const
{
    const std::size_t inputCount = domain_.size() / 2;
    std::vector<double> x(inputCount);
    for (std::size_t i = 0; i < inputCount; ++i) {
        const double value = std::isfinite(at(inputs, i)) ? at(inputs, i) : domain_[2 * i];
        // The pair is ordered by min and max because std::clamp requires its lower bound not to
        // exceed the upper, and a file may give them reversed.
        x[i] = std::clamp(value, std::min(domain_[2 * i], domain_[2 * i + 1]), std::max(domain_[2 * i], domain_[2 * i + 1]));
    }
    std::vector<double> out;
    if (type_ == 2) {
        // Zero raised to a negative exponent is infinite; such a power counts as 0, which leaves
        // C0. With C0 0, C1 1 and exponent 2, an input of 0.5 gives 0.25.
        const double power = std::pow(x[0], exponent_);
        for (std::size_t j = 0; j < c0_.size(); ++j) {
            out.push_back(c0_[j] + (std::isfinite(power) ? power : 0) * (c1_[j] - c0_[j]));
        }
    } else if (type_ == 3) {
        std::size_t k = 0;
        // An input equal to a bound belongs to the part after it: with the single bound 0.5, an
        // input of 0.5 selects part 1, whose interval runs from 0.5 to the end of the domain.
        while (k < bounds_.size() && x[0] >= bounds_[k]) {
            ++k;
        }
        const double low = k == 0 ? domain_[0] : bounds_[k - 1];
        const double high = k == bounds_.size() ? domain_[1] : bounds_[k];
        const double encoded = interpolate(x[0], low, high, encode_[2 * k], encode_[2 * k + 1]);
        out = functions_[k]->evaluate(std::span<const double>(&encoded, 1));
    } else {
        // One input interpolates linearly between samples; with more, the nearest sample serves.
        std::size_t index = 0;
        // The outputs of one grid point lie together, then the first input varies fastest. With
        // three outputs, sizes 4 and 3 and grid point (2, 1), the index is 2 × 3 + 1 × 12 = 18.
        std::size_t stride = outputs_;
        double fraction = 0;
        std::size_t next = 0;
        for (std::size_t i = 0; i < inputCount; ++i) {
            // The clamp keeps the grid position inside the table even when Encode points beyond
            // it; sizes of at least 1 keep the upper bound from going negative.
            const double e = std::clamp(interpolate(x[i], domain_[2 * i], domain_[2 * i + 1], encode_[2 * i], encode_[2 * i + 1]),
                0.0, static_cast<double>(size_[i] - 1));
            const auto whole = static_cast<std::size_t>(inputCount == 1 ? std::floor(e) : std::round(e));
            if (inputCount == 1) {
                fraction = e - static_cast<double>(whole);
                // At the last sample the neighbour is that sample itself, so nothing is read past
                // the end.
                next = std::min(whole + 1, static_cast<std::size_t>(size_[i] - 1)) * stride;
            }
            index += whole * stride;
            stride *= static_cast<std::size_t>(size_[i]);
        }
        for (std::size_t j = 0; j < outputs_; ++j) {
            double sample = samples_[index + j];
            if (inputCount == 1) {
                sample += fraction * (samples_[next + j] - sample);
            }
            out.push_back(decode_[2 * j] + sample * (decode_[2 * j + 1] - decode_[2 * j]));
        }
    }
    // Outputs without a range pair stay unclamped, which covers types 2 and 3 when Range is
    // absent.
    for (std::size_t j = 0; j < out.size() && 2 * j + 1 < range_.size(); ++j) {
        out[j] = std::clamp(out[j], std::min(range_[2 * j], range_[2 * j + 1]), std::max(range_[2 * j], range_[2 * j + 1]));
    }
    return out;
}

const std::shared_ptr<const ColourSpace>& ColourSpace::deviceGray()
{
    // The constructor is private, so std::make_shared cannot reach it; the static local is built
    // once, on first use.
    static const std::shared_ptr<const ColourSpace> space(new ColourSpace(Family::gray, 1));
    return space;
}

const std::shared_ptr<const ColourSpace>& ColourSpace::deviceRgb()
{
    static const std::shared_ptr<const ColourSpace> space(new ColourSpace(Family::rgb, 3));
    return space;
}

const std::shared_ptr<const ColourSpace>& ColourSpace::deviceCmyk()
{
    static const std::shared_ptr<const ColourSpace> space(new ColourSpace(Family::cmyk, 4));
    return space;
}

// A name resolves to a device space, a pattern or a resource entry; an array is read by the family
// in its first element. Null means the caller has no usable space.
std::shared_ptr<const ColourSpace> ColourSpace::read(
    CosDocument& cos, const CosObjectPtr& value, const std::shared_ptr<CosDictionary>& colourSpaces, int depth)
{
    if (depth > kMaxNesting) {
        return nullptr;
    }
    const CosObjectPtr resolved = cos.resolve(value);
    if (const auto name = nameOf(resolved)) {
        if (*name == "DeviceGray" || *name == "G" || *name == "CalGray") {
            return deviceGray();
        }
        if (*name == "DeviceRGB" || *name == "RGB" || *name == "CalRGB") {
            return deviceRgb();
        }
        if (*name == "DeviceCMYK" || *name == "CMYK") {
            return deviceCmyk();
        }
        if (*name == "Pattern") {
            return std::shared_ptr<const ColourSpace>(new ColourSpace(Family::pattern, 0));
        }
        const CosObjectPtr named = colourSpaces ? colourSpaces->get(*name) : nullptr;
        // The resources are not passed on, so a resource entry that names another resource entry
        // yields null rather than being followed.
        return named ? read(cos, named, nullptr, depth + 1) : nullptr;
    }
    const auto array = cosCast<CosArray>(resolved);
    const auto family = array && !array->empty() ? nameOf(cos.resolve(array->at(0))) : std::nullopt;
    if (!family) {
        return nullptr;
    }
    const auto element = [&](std::size_t index) { return index < array->size() ? cos.resolve(array->at(index)) : nullptr; };
    // An array such as [/DeviceRGB] means the same as the bare name. The calibrated families take
    // this path too, so their parameters are dropped.
    if (array->size() == 1 || *family == "CalGray" || *family == "CalRGB") {
        return read(cos, std::make_shared<CosName>(*family), nullptr, depth + 1);
    }
    if (*family == "ICCBased") {
        const auto profile = cosCast<CosStream>(element(1));
        if (!profile) {
            return nullptr;
        }
        // A readable alternate space wins over the component count; an unreadable one falls
        // through to N.
        if (const auto alternate = profile->dictionary()->get("Alternate")) {
            if (auto space = read(cos, alternate, nullptr, depth + 1)) {
                return space;
            }
        }
        const auto n = numberOf(cos.resolve(profile->dictionary()->get("N"))).value_or(0);
        return n == 1 ? deviceGray() : n == 3 ? deviceRgb() : n == 4 ? deviceCmyk() : nullptr;
    }
    if (*family == "Lab") {
        std::shared_ptr<ColourSpace> space(new ColourSpace(Family::lab, 3));
        if (const auto parameters = cosCast<CosDictionary>(element(1))) {
            const auto white = numbersOf(cos, parameters->get("WhitePoint"));
            // An incomplete white point, or one whose Y is not positive, leaves the default in
            // place.
            if (white && white->size() >= 3 && (*white)[1] > 0) {
                space->whitePoint_ = { (*white)[0], (*white)[1], (*white)[2] };
            }
            const auto range = numbersOf(cos, parameters->get("Range"));
            if (range && range->size() >= 4) {
                space->labRange_ = { (*range)[0], (*range)[1], (*range)[2], (*range)[3] };
            }
        }
        return space;
    }
    if (*family == "Indexed" || *family == "I") {
        std::shared_ptr<ColourSpace> space(new ColourSpace(Family::indexed, 1));
        space->base_ = read(cos, array->size() > 1 ? array->at(1) : nullptr, colourSpaces, depth + 1);
        space->highest_ = static_cast<int>(std::clamp(numberOf(element(2)).value_or(0), 0.0, 255.0));
        const CosObjectPtr table = element(3);
        if (const auto* string = table ? table->as<CosString>() : nullptr) {
            space->lookup_ = string->bytes();
        } else if (const auto stream = cosCast<CosStream>(table)) {
            try {
                space->lookup_ = cos.decodeStreamData(stream).toVector();
            } catch (const CosException&) {
                space->lookup_.clear();
            }
        }
        // rgb needs a base that turns components into a colour by itself, so a missing, indexed or
        // pattern base refuses the space. A table that failed to decode does not: it stays empty
        // and its entries read as zero components.
        return space->base_ && space->base_->family_ != Family::indexed && space->base_->family_ != Family::pattern ? space : nullptr;
    }
    if (*family == "Separation" || *family == "DeviceN") {
        const bool separation = *family == "Separation";
        const auto names = cosCast<CosArray>(element(1));
        // Separation has a single tint, while DeviceN has one for each name in its array.
        const std::size_t count = separation ? 1 : names ? names->size() : 0;
        if (count == 0 || count > 32) {
            return nullptr;
        }
        std::shared_ptr<ColourSpace> space(new ColourSpace(Family::separation, count));
        space->base_ = read(cos, array->size() > 2 ? array->at(2) : nullptr, colourSpaces, depth + 1);
        space->tint_ = PdfFunction::read(cos, array->size() > 3 ? array->at(3) : nullptr);
        // Base and tint function may both be null here; rgb tests for them and falls back to grey.
        return space;
    }
    if (*family == "Pattern") {
        std::shared_ptr<ColourSpace> space(new ColourSpace(Family::pattern, 0));
        space->base_ = read(cos, array->size() > 1 ? array->at(1) : nullptr, colourSpaces, depth + 1);
        return space;
    }
    return nullptr;
}

// Tints start at full strength and CMYK at black. The a* and b* of Lab start at the value nearest
// 0 inside their range, so a range of 10 to 50 starts at 10.
std::vector<double> ColourSpace::initial() const
{
    switch (family_) {
    case Family::cmyk:
        return { 0, 0, 0, 1 };
    case Family::lab:
        return { 0, std::clamp(0.0, labRange_[0], labRange_[1]), std::clamp(0.0, labRange_[2], labRange_[3]) };
    case Family::separation:
        return std::vector<double>(components_, 1.0);
    default:
        return std::vector<double>(components_, 0.0);
    }
}

PdfRgba ColourSpace::rgb(std::span<const double> values) const
{
    switch (family_) {
    case Family::gray:
        return fromUnit(at(values, 0), at(values, 0), at(values, 0));
    case Family::rgb:
        return fromUnit(at(values, 0), at(values, 1), at(values, 2));
    case Family::cmyk: {
        const double k = clamp01(at(values, 3));
        // With cyan 0.2 and black 0.5, red is 0.8 × 0.5 = 0.4, or 102 of 255.
        return fromUnit((1 - clamp01(at(values, 0))) * (1 - k), (1 - clamp01(at(values, 1))) * (1 - k),
            (1 - clamp01(at(values, 2))) * (1 - k));
    }
    case Family::lab: {
        // CIE L*a*b* to XYZ under the space's white point, then to linear sRGB (D65 primaries).
        const double l = std::clamp(at(values, 0), 0.0, 100.0);
        const double a = std::clamp(at(values, 1), labRange_[0], labRange_[1]);
        const double b = std::clamp(at(values, 2), labRange_[2], labRange_[3]);
        // The inverse is a cube above 6/29 and a straight line below it. At L* 100 with a* and b*
        // 0 every argument is 1, so XYZ equals the white point and the default one comes out
        // white.
        const auto inverse = [](double t) { return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29); };
        const double fy = (l + 16) / 116;
        const double x = whitePoint_[0] * inverse(fy + a / 500);
        const double y = whitePoint_[1] * inverse(fy);
        const double z = whitePoint_[2] * inverse(fy - b / 200);
        return fromUnit(srgbEncoded(3.2406 * x - 1.5372 * y - 0.4986 * z), srgbEncoded(-0.9689 * x + 1.8758 * y + 0.0415 * z),
            srgbEncoded(0.0557 * x - 0.2040 * y + 1.0570 * z));
    }
    case Family::indexed: {
        const double index = std::isfinite(at(values, 0)) ? std::round(at(values, 0)) : 0;
        const auto entry = static_cast<std::size_t>(std::clamp(index, 0.0, static_cast<double>(highest_)));
        const std::size_t n = base_->components_;
        std::vector<double> components(n, 0);
        // An entry is used only when all its bytes are in the table, otherwise its components stay
        // 0. With a three-component base, index 2 takes bytes 6 to 8 and needs a table of at least
        // nine.
        for (std::size_t i = 0; i < n && (entry + 1) * n <= lookup_.size(); ++i) {
            const double byte = lookup_[entry * n + i];
            if (base_->family_ == Family::lab) {
                const auto& range = base_->labRange_;
                // Table bytes span the base's own component ranges: 255 is 100 for L*, and the
                // upper range limit for a* or b*.
                components[i] = i == 0 ? byte * 100 / 255 : interpolate(byte, 0, 255, range[2 * i - 2], range[2 * i - 1]);
            } else {
                components[i] = byte / 255;
            }
        }
        return base_->rgb(components);
    }
    case Family::separation:
        if (tint_ && base_) {
            const std::vector<double> alternate = tint_->evaluate(values);
            // A tint function with fewer outputs than the base has components is tolerated, since
            // the base reads the missing ones as 0.
            return base_->rgb(alternate);
        }
        {
            // The strongest tint decides the grey: tints of 0.2 and 0.6 give 1 − 0.6 = 0.4, or 102
            // in each channel.
            double darkest = 0;
            for (std::size_t i = 0; i < components_; ++i) {
                darkest = std::max(darkest, clamp01(at(values, i)));
            }
            return fromUnit(1 - darkest, 1 - darkest, 1 - darkest);
        }
    case Family::pattern:
        return fromUnit(0, 0, 0);
    }
    return fromUnit(0, 0, 0);
}

} // namespace pdf::detail
