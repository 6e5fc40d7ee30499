/*
 * Does the arithmetic of a six-number affine matrix whose points are row vectors: product, hash
 * and text form, plus building one from a span of numbers.
 */
#include "pdf_cos/pdf_matrix.h"

#include "pdf_cos/cos_object.h"

#include <array>
#include <functional>

namespace pdf {

const PdfMatrix& PdfMatrix::identity()
{
    static constexpr PdfMatrix value(1, 0, 0, 1, 0, 0);
    return value;
}

// Fewer than six values give the identity instead of an error; values past the sixth are ignored.
PdfMatrix PdfMatrix::row(std::span<const double> values)
{
    if (values.size() < 6) {
        return identity();
    }
    return {values[0], values[1], values[2], values[3], values[4], values[5]};
}

// The result applies this matrix first and o second, so order matters: a shift by 10 followed by a
// scale of 2 gives an e of 20, the other way round 10.
PdfMatrix PdfMatrix::concat(const PdfMatrix& o) const
{
    return {a_ * o.a_ + b_ * o.c_, a_ * o.b_ + b_ * o.d_, c_ * o.a_ + d_ * o.c_, c_ * o.b_ + d_ * o.d_,
        e_ * o.a_ + f_ * o.c_ + o.e_, e_ * o.b_ + f_ * o.d_ + o.f_};
}

std::size_t PdfMatrix::hash() const
{
    std::size_t seed = 0;
    for (const double value : {a_, b_, c_, d_, e_, f_}) {
        // -0.0 and 0.0 are equal, so they must hash alike.
        const std::size_t h = std::hash<double>{}(value == 0.0 ? 0.0 : value);
        // Mixing in the shifted seed makes the position of a value count, not just the set of
        // values.
        seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}

std::string PdfMatrix::toString() const
{
    std::string out = "PdfMatrix(";
    const std::array<double, 6> values = {a_, b_, c_, d_, e_, f_};
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += (i > 0 ? ", " : "") + shortestRealText(values[i]);
    }
    return out + ")";
}

} // namespace pdf
