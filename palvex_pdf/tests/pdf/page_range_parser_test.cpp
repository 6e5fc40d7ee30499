// Guards the typed page list: the user's order kept, every fault named by the first faulty item,
// and white space accepted only where the rule allows it.
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/pdf/page_range_parser.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(PageRangeParser, ReadsPagesInTheOrderTyped)
{
    const struct {
        const char16_t* input;
        qint64 pageCount;
        QList<qint64> indices;
    } cases[] = {
        {u"1,3-5", 6, {0, 2, 3, 4}},
        {u"2, 1", 6, {1, 0}},
        {u" 3 - 4 ", 6, {2, 3}},
        {u"007", 7, {6}},
        {u"6-6", 6, {5}},
        {u"4-5,1", 5, {3, 4, 0}},
        // Unicode white space around the dash and around items.
        {u"1\u00A0-\u30002", 2, {0, 1}},
        {u"\u0085\uFEFF2\u2028", 2, {1}},
        {u"1\t-\n2", 2, {0, 1}},
    };
    for (const auto& c : cases) {
        const QString input = QString::fromUtf16(c.input);
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(parsePageNumbers(input, c.pageCount), c.indices);
    }
}

TEST(PageRangeParser, TheFirstFaultyItemDecidesTheMessage)
{
    const QString syntax = QStringLiteral("Usa números separados por comas, por ejemplo 1,3-5.");
    const QString range = QStringLiteral("Elige páginas entre 1 y 6, en orden ascendente dentro de cada rango.");
    const QString empty = QStringLiteral("Escribe al menos un número de página.");
    const struct {
        const char16_t* input;
        QString message;
    } cases[] = {
        {u"", empty},
        {u" \t\u00A0", empty},
        {u"1,,2", syntax},
        {u"1,", syntax},
        {u"1;2", syntax},
        {u"a", syntax},
        {u"1-", syntax},
        {u"-2", syntax},
        {u"+2", syntax},
        {u"1--2", syntax},
        {u"1 2", syntax},
        {u"\u0661", syntax},
        // NEXT LINE is trimmed at the ends of an item but is no space around the dash.
        {u"1\u0085-2", syntax},
        {u"5-3", range},
        {u"0", range},
        {u"7", range},
        {u"2-7", range},
        {u"7,a", range},
        {u"1-3,2", QStringLiteral("La página 2 aparece más de una vez.")},
        {u"4,2-5", QStringLiteral("La página 4 aparece más de una vez.")},
    };
    for (const auto& c : cases) {
        const QString input = QString::fromUtf16(c.input);
        SCOPED_TRACE(input.toStdString());
        try {
            (void)parsePageNumbers(input, 6);
            ADD_FAILURE() << "accepted";
        } catch (const FormatException& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(PageRangeParser, NumbersBeyondSixtyFourBitsFailInTheirConversion)
{
    for (const QString& input : {QStringLiteral("99999999999999999999"), QStringLiteral("1-99999999999999999999")}) {
        SCOPED_TRACE(input.toStdString());
        try {
            (void)parsePageNumbers(input, 6);
            ADD_FAILURE() << "accepted";
        } catch (const FormatException& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("99999999999999999999"))) << e.message().toStdString();
        }
    }
    // The largest 64-bit number still converts and then fails the range test.
    EXPECT_THROW((void)parsePageNumbers(QStringLiteral("9223372036854775807"), 6), FormatException);
}

TEST(PageRangeParser, APageCountBelowOneIsRefusedBeforeTheInput)
{
    try {
        (void)parsePageNumbers(QStringLiteral("a"), 0);
        ADD_FAILURE() << "accepted";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), QStringLiteral("pageCount"));
        EXPECT_EQ(e.message(), QStringLiteral("must be positive"));
        EXPECT_EQ(e.value(), QStringLiteral("0"));
    }
}

} // namespace
} // namespace app
