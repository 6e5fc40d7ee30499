#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace pdf {

// The affine matrix [a b 0; c d 0; e f 1] of PDF graphics; points are row vectors, so
// (x', y') = (a·x + c·y + e, b·x + d·y + f).
class PdfMatrix {
public:
    constexpr PdfMatrix(double a, double b, double c, double d, double e, double f)
        : a_(a), b_(b), c_(c), d_(d), e_(e), f_(f)
    {
    }

    static const PdfMatrix& identity();
    // The first six numbers in order; the identity when fewer than six are given.
    static PdfMatrix row(std::span<const double> values);

    [[nodiscard]] double a() const { return a_; }
    [[nodiscard]] double b() const { return b_; }
    [[nodiscard]] double c() const { return c_; }
    [[nodiscard]] double d() const { return d_; }
    [[nodiscard]] double e() const { return e_; }
    [[nodiscard]] double f() const { return f_; }

    // this × other: applies this first, then other. A "cm" with M makes the CTM M.concat(CTM).
    [[nodiscard]] PdfMatrix concat(const PdfMatrix& other) const;

    // All six values equal as doubles: NaN equals nothing, 0.0 equals -0.0.
    friend bool operator==(const PdfMatrix& x, const PdfMatrix& y)
    {
        return x.a_ == y.a_ && x.b_ == y.b_ && x.c_ == y.c_ && x.d_ == y.d_ && x.e_ == y.e_ && x.f_ == y.f_;
    }
    [[nodiscard]] std::size_t hash() const;
    // "PdfMatrix(a, b, c, d, e, f)" with each value in its shortest round-trip text.
    [[nodiscard]] std::string toString() const;

private:
    double a_;
    double b_;
    double c_;
    double d_;
    double e_;
    double f_;
};

} // namespace pdf

template <> struct std::hash<pdf::PdfMatrix> {
    std::size_t operator()(const pdf::PdfMatrix& matrix) const noexcept { return matrix.hash(); }
};
