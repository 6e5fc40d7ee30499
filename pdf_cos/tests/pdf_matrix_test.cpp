// Guards the order of matrix concatenation and matrix equality on signed zeros.
#include "pdf_cos/pdf_matrix.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pdf;

// Pins three rules of PdfMatrix: concat applies the receiver before its argument, row falls back
// to the identity when it gets too few numbers, and zeros of either sign count as the same value.
TEST(PdfMatrix, ConcatAppliesThisFirst)
{
    const PdfMatrix m(1.5, 2, -3, 4, 5, 6);
    EXPECT_EQ(PdfMatrix::identity().concat(m), m);
    EXPECT_EQ(m.concat(PdfMatrix::identity()), m);
    const PdfMatrix translate(1, 0, 0, 1, 10, 20);
    const PdfMatrix scale(2, 0, 0, 2, 0, 0);
    // The origin moves to (10, 20) and is then doubled to (20, 40). In the opposite order scaling
    // leaves it at zero, so the shift stays (10, 20).
    EXPECT_EQ(translate.concat(scale), PdfMatrix(2, 0, 0, 2, 20, 40));
    EXPECT_EQ(scale.concat(translate), PdfMatrix(2, 0, 0, 2, 10, 20));
}

TEST(PdfMatrix, RowTakesTheFirstSix)
{
    const std::vector<double> five = {2, 0, 0, 2, 1};
    const std::vector<double> seven = {2, 0, 0, 2, 1, 3, 99};
    EXPECT_EQ(PdfMatrix::row(five), PdfMatrix::identity());
    EXPECT_EQ(PdfMatrix::row(seven), PdfMatrix(2, 0, 0, 2, 1, 3));
}

TEST(PdfMatrix, SignedZerosAreEqualAndHashAlike)
{
    const PdfMatrix positive(1, 0, 0, 1, 0, 0);
    const PdfMatrix negative(1, -0.0, -0.0, 1, -0.0, 0);
    EXPECT_EQ(positive, negative);
    // The two zeros differ in their bits, so a hash over raw bytes would part matrices that
    // compare equal.
    EXPECT_EQ(positive.hash(), negative.hash());
    EXPECT_EQ(PdfMatrix(0.5, 0, 0, 1, 1e20, -3).toString(), "PdfMatrix(0.5, 0.0, 0.0, 1.0, 100000000000000000000.0, -3.0)");
}
