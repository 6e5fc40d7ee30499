// Guards the name order and shortening of the library: accents or case that split one name in
// two, numbers sorted by value, a locale's rules leaking in, an unstable order of equal names,
// and shortened names that drop the extension, split an emoji or lay text out without bound.
#include "palvex_pdf/ui/home/folder_browser_names.h"

#include <QFontMetricsF>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace app::detail {
namespace {

TEST(AlphabeticalKeyTest, FoldsTheAccentTableAndCombiningMarksOnly)
{
    struct Case {
        QString text;
        QString key;
    };
    // The key is the lower-cased name without combining marks and without the accents of the
    // table. Letters such as "ß", "æ" and "œ" keep their own identity, and digits, brackets and
    // "#" pass through unchanged.
    for (const Case& c : {
             Case{QStringLiteral("Élan"), QStringLiteral("elan")},
             Case{QStringLiteral("ÀÁÂÃÄÅĀĂĄ çćč ĎĐ ÈÉÊËĒĔĖĘĚ"), QStringLiteral("aaaaaaaaa ccc dd eeeeeeeee")},
             Case{QStringLiteral("ÌÍÎÏĨĪĬĮ Ł ÑŃŇ ÒÓÔÕÖØŌŎŐ ŔŘ ŚŠŞ ŤŢ"), QStringLiteral("iiiiiiii l nnn ooooooooo rr sss tt")},
             Case{QStringLiteral("ÙÚÛÜŨŪŬŮŰŲ ÝŸ ŹŻŽ"), QStringLiteral("uuuuuuuuuu yy zzz")},
             Case{QStringLiteral("e\u0301"), QStringLiteral("e")},
             Case{QStringLiteral("E\u0301\u0308x"), QStringLiteral("ex")},
             Case{QStringLiteral("ß æ Œ"), QStringLiteral("ß æ œ")},
             // A precomposed letter outside the table is not decomposed.
             Case{QStringLiteral("Ở ở"), QStringLiteral("ở ở")},
             Case{QStringLiteral("[10] Informe #2"), QStringLiteral("[10] informe #2")},
             // Unicode lower-casing, not a Turkish locale's: "I" becomes "i".
             Case{QStringLiteral("IŞIK"), QStringLiteral("isik")},
         }) {
        EXPECT_EQ(alphabeticalKey(c.text), c.key) << c.text.toStdString();
        // nameKey() has to agree with alphabeticalKey() on each of these names.
        EXPECT_EQ(nameKey(c.text), c.key) << c.text.toStdString();
    }
    // The same letter typed as one character or as a letter plus a mark must give one key, or a
    // name would sort apart from its twin.
    EXPECT_EQ(alphabeticalKey(QStringLiteral("e\u0301")), alphabeticalKey(QStringLiteral("é")));
}

TEST(AlphabeticalKeyTest, CompareOrdersByCodeUnitsWithTheLowerCasedNameAsTieBreak)
{
    struct Case {
        QString a;
        QString b;
        int sign;
    };
    // The keys are compared first. "elan" and "Élan" tie there, so the lower-cased names decide,
    // and "e" (U+0065) comes before "é" (U+00E9). "Elan" and "elan" tie twice, hence 0. Digits
    // count as characters, so "10" precedes "2". In the last case the keys tie as well, and the
    // mark U+0301 is greater than "t".
    for (const Case& c : {
             Case{QStringLiteral("elan"), QStringLiteral("Élan"), -1},
             Case{QStringLiteral("Elan"), QStringLiteral("elan"), 0},
             Case{QStringLiteral("10 informe"), QStringLiteral("2 informe"), -1},
             Case{QStringLiteral("(x"), QStringLiteral("0"), -1},
             // By code value "[" lies between the digits and the lower-case letters.
             Case{QStringLiteral("9"), QStringLiteral("[x"), -1},
             Case{QStringLiteral("[x"), QStringLiteral("A"), -1},
             Case{QStringLiteral("9"), QStringLiteral("a"), -1},
             Case{QStringLiteral("Zeta"), QStringLiteral("alfa"), 1},
             Case{QStringLiteral("zz"), QStringLiteral("ß"), -1},
             Case{QStringLiteral("e\u0301te"), QStringLiteral("ete"), 1},
         }) {
        const int result = compareAlphabetically(c.a, c.b);
        // Only the sign of the result matters, so any positive value becomes 1 and any negative
        // value -1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a.toStdString() << " vs " << c.b.toStdString();
        // Swapping the arguments must flip the sign; a comparison that broke this could not be
        // used for sorting.
        const int reverse = compareAlphabetically(c.b, c.a);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign);
    }
}

TEST(AlphabeticalKeyTest, DocumentsWithNamesEqualUpToCaseKeepTheOrderOfTheirIds)
{
    struct Named {
        QString name;
        QString id;
    };
    std::vector<Named> documents{{QStringLiteral("INFORME"), QStringLiteral("c")},
                                 {QStringLiteral("informe"), QStringLiteral("a")},
                                 {QStringLiteral("Informe"), QStringLiteral("b")},
                                 {QStringLiteral("Índice"), QStringLiteral("0")}};
    // std::sort may reorder equal elements, so a steady order has to come from the comparison
    // itself. The three spellings of "informe" tie on the name and fall back to the ids a, b, c.
    // "Índice" comes first because its key "indice" is smaller at the third letter.
    std::sort(documents.begin(), documents.end(), [](const Named& x, const Named& y) {
        return compareDocumentsAlphabetically(x.name, x.id, y.name, y.id) < 0;
    });
    QStringList ids;
    for (const Named& document : documents) {
        ids.append(document.id);
    }
    EXPECT_EQ(ids, (QStringList{QStringLiteral("0"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

// A font whose every character of the tested names has one advance, so widths are exact.
class CompactFilenameTest : public ::testing::Test {
protected:
    CompactFilenameTest()
    {
        font_.setFamily(QStringLiteral("Liberation Mono"));
        // A size in pixels keeps the advance independent of the screen's resolution.
        font_.setPixelSize(10);
        font_.setStyleHint(QFont::Monospace);
        advance_ = QFontMetricsF(font_).horizontalAdvance(QLatin1Char('m'));
    }

    // Room for `characters` characters.
    [[nodiscard]] qreal width(int characters) const { return characters * advance_ + advance_ / 2; }

    // When `layouts` is given, it receives the number of text measurements, which the first test
    // holds to a limit.
    [[nodiscard]] QString compact(const QString& name, int characters, int* layouts = nullptr) const
    {
        return compactFilename(name, font_, width(characters), Qt::LeftToRight, layouts);
    }

    QFont font_;
    qreal advance_ = 0;
};

TEST_F(CompactFilenameTest, NarrowingShrinksTheHeadFirstThenTheTailDownToTheEllipsis)
{
    const QString name = QStringLiteral("Quarterly report 2026 final.pdf"); // 31 code points
    // The expected texts count the ellipsis as one character, so they would all be off if the font
    // drew it wider or narrower.
    ASSERT_DOUBLE_EQ(QFontMetricsF(font_).horizontalAdvance(QStringLiteral("\u2026")), advance_);
    struct Case {
        int room;
        QString shown;
    };
    // The tail holds up to 12 characters, here "26 final.pdf". Room 30 leaves 30 - 1 - 12 = 17 for
    // the head, "Quarterly report " with its space; room 20 leaves 7, "Quarter". At 13 the head is
    // gone, and below that the tail loses characters from its front. The ellipsis stays even at
    // room 0, where it does not fit.
    for (const Case& c : {
             Case{40, name},
             Case{31, name},
             Case{30, QStringLiteral("Quarterly report \u202626 final.pdf")},
             Case{20, QStringLiteral("Quarter\u202626 final.pdf")},
             Case{14, QStringLiteral("Q\u202626 final.pdf")},
             Case{13, QStringLiteral("\u202626 final.pdf")},
             Case{12, QStringLiteral("\u20266 final.pdf")},
             Case{5, QStringLiteral("\u2026.pdf")},
             Case{2, QStringLiteral("\u2026f")},
             Case{1, QStringLiteral("\u2026")},
             Case{0, QStringLiteral("\u2026")},
         }) {
        int layouts = 0;
        EXPECT_EQ(compact(name, c.room, &layouts), c.shown) << c.room;
        // One measurement for the full name, up to 12 for the lengths of the tail, and a halving
        // search for the head. For 31 characters that search takes log2(32) = 5 steps, so the
        // limit is 18.
        EXPECT_LE(layouts, 1 + 12 + static_cast<int>(std::ceil(std::log2(name.size() + 1))));
    }
}

TEST_F(CompactFilenameTest, ShortNamesAndNamesBeyondTheBasicPlane)
{
    EXPECT_EQ(compact(QStringLiteral("abc"), 1), QStringLiteral("\u2026"));
    EXPECT_EQ(compact(QStringLiteral("a"), 0), QStringLiteral("\u2026"));

    // Measured in code points, an emoji two wide: no candidate may hold half a surrogate pair.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x93\x84");
    const QString six = emoji.repeated(6);
    const QString name = emoji.repeated(3) + QStringLiteral("ab") + six + QStringLiteral(".pdf"); // 15 code points
    QStringList tried;
    // Builds a stand-alone measure in place of a font: each code point counts one, and those above
    // U+FFFF count two. It also notes each candidate it is asked about, for the surrogate check at
    // the end.
    const auto fitsIn = [&tried](int codePoints) {
        return [&tried, codePoints](const QString& candidate) {
            tried.append(candidate);
            const QList<uint> ucs4 = candidate.toUcs4();
            const auto wide = std::count_if(ucs4.begin(), ucs4.end(), [](uint c) { return c > 0xFFFF; });
            return ucs4.size() + wide <= codePoints;
        };
    };
    // The tail of 12 code points is "ab", six emoji and ".pdf", which measures 2 + 12 + 4 = 18.
    // With the ellipsis that makes 19, so one emoji fits in front (21) and a second would not
    // (23).
    EXPECT_EQ(compactFilename(name, fitsIn(22)), emoji + QStringLiteral("\u2026ab") + six + QStringLiteral(".pdf"));
    // 1 for the ellipsis, 4 for ".pdf" and 2 * 2 for two emoji make exactly 9.
    EXPECT_EQ(compactFilename(name, fitsIn(9)), QStringLiteral("\u2026") + emoji + emoji + QStringLiteral(".pdf"));
    EXPECT_EQ(compactFilename(name, fitsIn(2)), QStringLiteral("\u2026f"));
    // Two code points: "…" and the last one; one code point: "…" alone.
    EXPECT_EQ(compactFilename(emoji + QStringLiteral("b"), fitsIn(2)), QStringLiteral("\u2026b"));
    // The last code point is two wide, so "…" with the emoji would measure 3, and the ellipsis
    // stands alone.
    EXPECT_EQ(compactFilename(QStringLiteral("b") + emoji, fitsIn(2)), QStringLiteral("\u2026"));
    EXPECT_EQ(compactFilename(emoji, fitsIn(1)), QStringLiteral("\u2026"));
    // Looks at all candidates offered above, not just the results: a high surrogate must be
    // followed by a low one, and a low one preceded by a high one.
    for (const QString& candidate : tried) {
        for (qsizetype i = 0; i < candidate.size(); ++i) {
            const QChar c = candidate.at(i);
            if (c.isHighSurrogate()) {
                ASSERT_TRUE(i + 1 < candidate.size() && candidate.at(i + 1).isLowSurrogate()) << candidate.toStdString();
            } else if (c.isLowSurrogate()) {
                ASSERT_TRUE(i > 0 && candidate.at(i - 1).isHighSurrogate()) << candidate.toStdString();
            }
        }
    }
}

} // namespace
} // namespace app::detail
