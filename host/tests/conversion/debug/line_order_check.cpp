// The line order of the Word conversion is not a strict weak order (pieces within 4 points of
// height go by x, others by height), which std::sort may answer with reads out of bounds. Built
// with libstdc++'s debug mode on top of the sanitizers, this program sorts such inputs through
// groupIntoLines and checks that every piece comes out once, in the order the merge sort defines.
// A plain program: GoogleTest is built without the debug mode, so its containers would not match.

#include "conversion/text_line.h"

#include <cstdio>
#include <random>

namespace {

int failures = 0;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

host::TextPiece pieceAt(const QString& text, double left, double top)
{
    const host::FontSpec font{QStringLiteral("Liberation Sans"), QStringLiteral("LiberationSans"), 10, false, false};
    return {host::StyledText(text, {font, QColor(Qt::black), std::nullopt}), {left, top - 5, left + 10, top}};
}

} // namespace

int main()
{
    // c < b < a < c: the merge sort takes [a, b, c] to [c, b, a].
    const auto lines = host::groupIntoLines({pieceAt(QStringLiteral("a"), 30, 100), pieceAt(QStringLiteral("b"), 20, 97),
                                             pieceAt(QStringLiteral("c"), 10, 94)});
    check(lines.size() == 2 && lines[0].pieces.size() == 1 && lines[0].pieces[0].text.string() == QLatin1String("a") &&
              lines[1].pieces.size() == 1 && lines[1].pieces[0].text.string() == QLatin1String("cb"),
          "the cycle sorts to c, b, a");

    std::mt19937 random(83);
    std::uniform_real_distribution<double> top(100, 130);
    std::uniform_real_distribution<double> left(0, 500);
    for (int round = 0; round < 20; ++round) {
        std::vector<host::TextPiece> pieces;
        for (int i = 0; i < 500; ++i) {
            pieces.push_back(pieceAt(QStringLiteral("x"), left(random), top(random)));
        }
        qsizetype letters = 0;
        for (const host::TextLine& line : host::groupIntoLines(pieces)) {
            for (const host::TextPiece& piece : line.pieces) {
                letters += piece.text.string().count(QLatin1Char('x'));
            }
        }
        check(letters == 500, "every piece comes out once");
    }
    std::printf("%s\n", failures == 0 ? "line order: ok" : "line order: FAILED");
    return failures == 0 ? 0 : 1;
}
