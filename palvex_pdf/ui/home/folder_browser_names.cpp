/*
 * Builds the keys that library names are sorted and searched by, and shortens names to fit a line.
 * alphabeticalKey lower-cases a text and folds it unit by unit; the two comparisons build on it,
 * each adding a tie-break to the one before. The shortening works on code point offsets and asks a
 * callback whether a candidate fits, so the search for the cut stays apart from the measuring,
 * which the font overload supplies.
 */
#include "palvex_pdf/ui/home/folder_browser_names.h"

#include <QTextLayout>

#include <array>
#include <vector>

namespace app::detail {
namespace {

// Each lower-case accented letter the order treats as its plain letter.
struct FoldedLetters {
    char16_t plain;
    const char16_t* accented;
};

// The size has to match the rows: a surplus element would hold a null `accented`, which
// foldedLetter reads through. A letter beyond U+017F also needs the range check there widened.
constexpr std::array<FoldedLetters, 14> foldedLetters{{
    {u'a', u"àáâãäåāăą"},
    {u'c', u"çćč"},
    {u'd', u"ďđ"},
    {u'e', u"èéêëēĕėęě"},
    {u'i', u"ìíîïĩīĭį"},
    {u'l', u"ł"},
    {u'n', u"ñńň"},
    {u'o', u"òóôõöøōŏő"},
    {u'r', u"ŕř"},
    {u's', u"śšş"},
    {u't', u"ťţ"},
    {u'u', u"ùúûüũūŭůűų"},
    {u'y', u"ýÿ"},
    {u'z', u"źżž"},
}};

char16_t foldedLetter(char16_t unit)
{
    // Every letter of the table lies in Latin-1 Supplement or Latin Extended-A.
    if (unit < 0x00C0 || unit > 0x017F) {
        return unit;
    }
    for (const FoldedLetters& letters : foldedLetters) {
        for (const char16_t* accented = letters.accented; *accented != 0; ++accented) {
            if (*accented == unit) {
                return letters.plain;
            }
        }
    }
    return unit;
}

bool isCombiningMark(char16_t unit) { return unit >= 0x0300 && unit <= 0x036F; }

// UTF-16 offsets of the code point starts of `text`, with text.size() at the end.
std::vector<qsizetype> codePointStarts(const QString& text)
{
    std::vector<qsizetype> starts;
    starts.reserve(static_cast<std::size_t>(text.size()) + 1);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The second half of a pair starts no code point; an unpaired surrogate counts as one of
        // its own. For "a", a surrogate pair and "b" the offsets are 0, 1, 3 and the end 4.
        if (i > 0 && text.at(i).isLowSurrogate() && text.at(i - 1).isHighSurrogate()) {
            continue;
        }
        starts.push_back(i);
    }
    starts.push_back(text.size());
    return starts;
}

constexpr int tailCodePoints = 12;
const QString ellipsis = QStringLiteral("\u2026");

} // namespace

QString alphabeticalKey(const QString& text)
{
    // Lower-casing comes first because the table holds lower-case letters only. Surrogates lie
    // outside both tested ranges and pass through unchanged.
    const QString lower = text.toLower();
    QString key;
    key.reserve(lower.size());
    for (const QChar c : lower) {
        const char16_t unit = c.unicode();
        if (!isCombiningMark(unit)) {
            key.append(QChar(foldedLetter(unit)));
        }
    }
    return key;
}

int compareAlphabetically(const QString& a, const QString& b)
{
    const int byKey = QString::compare(alphabeticalKey(a), alphabeticalKey(b), Qt::CaseSensitive);
    if (byKey != 0) {
        return byKey;
    }
    // Reached for equal keys; zero is left for texts equal up to case, such as "Scan" and "scan".
    return QString::compare(a.toLower(), b.toLower(), Qt::CaseSensitive);
}

int compareDocumentsAlphabetically(const QString& nameA, const QString& idA, const QString& nameB, const QString& idB)
{
    const int byName = compareAlphabetically(nameA, nameB);
    return byName != 0 ? byName : QString::compare(idA, idB, Qt::CaseSensitive);
}

QString compactFilename(const QString& name, const std::function<bool(const QString&)>& fits)
{
    if (fits(name)) {
        return name;
    }
    const std::vector<qsizetype> starts = codePointStarts(name);
    const int length = static_cast<int>(starts.size()) - 1;
    const auto head = [&](int count) { return name.left(starts[static_cast<std::size_t>(count)]); };
    const auto tail = [&](int count) { return name.mid(starts[static_cast<std::size_t>(length - count)]); };

    int tailLength = 0;
    // The end is settled before the beginning, longest first. A name of one code point or none
    // never enters the loop and comes out as the ellipsis.
    for (int t = std::min(tailCodePoints, length - 1); t >= 1; --t) {
        if (fits(ellipsis + tail(t))) {
            tailLength = t;
            break;
        }
    }
    if (tailLength == 0) {
        return ellipsis;
    }
    const QString end = ellipsis + tail(tailLength);
    QString best = end;
    int lo = 1;
    // Stops one short of joining beginning and end, so something is left out: 22 code points with
    // a tail of 12 give 1 to 9, and 5 is tried first. Halving relies on longer beginnings not
    // fitting once a shorter one fails.
    int hi = length - tailLength - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        QString candidate = head(mid) + end;
        if (fits(candidate)) {
            best = std::move(candidate);
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return best;
}

QString compactFilename(const QString& name, const QFont& font, qreal maxWidth, Qt::LayoutDirection direction, int* layoutsUsed)
{
    QTextLayout layout;
    layout.setFont(font);
    QTextOption option;
    option.setTextDirection(direction);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    int laidOut = 0;
    const auto fits = [&](const QString& candidate) {
        ++laidOut;
        layout.setText(candidate);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        bool fitting = true;
        // Without a line there is nothing to measure, and the candidate counts as fitting.
        if (line.isValid()) {
            line.setLineWidth(maxWidth);
            fitting = line.naturalTextWidth() <= maxWidth;
        }
        layout.endLayout();
        return fitting;
    };
    QString result = compactFilename(name, fits);
    if (layoutsUsed != nullptr) {
        *layoutsUsed = laidOut;
    }
    return result;
}

} // namespace app::detail
