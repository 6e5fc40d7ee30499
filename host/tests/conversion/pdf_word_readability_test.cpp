// The Word text-loss check through the conversion channel's production services: which pages are
// sampled, small type counted in UTF-16 units against the whole text, blank pages, and every file
// it cannot read answering true.

#include "conversion/conversion_channel.h"
#include "conversion/pdf_word_readability.h"
#include "support/conversion_fixtures.h"
#include "support/text_pdf_fixtures.h"

#include <channels/method_channel.h>

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace host {
namespace {

using channels::EncodableValue;
using channels::MethodReply;

// The 28 characters are all set in twelve points, so on its own this page answers false (the
// "twelve_points.pdf" case below). That makes it the neutral filler around a page under test.
const testing::FixturePdfPage textPage = testing::pageShowing({{72, 700, "Readable text in twelve points"}});
// A picture of a page: artwork and no text.
const testing::FixturePdfPage scanPage{testing::rawContent("0.5 g 72 72 468 648 re f"), {}};

// Host and application sit on the two ends of one in-process messenger, so an assessment travels
// as a channel call and comes back as a channel reply. The PdfWordReadability class is called
// directly just for its sampling rule.
class PdfWordReadabilityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host end gets its handler before the application end is created, so no call can be
        // sent while nobody answers.
        host_ = std::make_unique<channels::MethodChannel>(messenger_.host(), ConversionChannel::channelName);
        host_->setMethodCallHandler(ConversionChannel::handlerFor(std::make_shared<ConversionChannel>(ConversionChannel::defaultServices())));
        application_ = std::make_unique<channels::MethodChannel>(messenger_.application(), ConversionChannel::channelName);
    }

    QString write(const QString& name, const std::vector<testing::FixturePdfPage>& pages)
    {
        return testing::writeFixture(QDir(folder_.path()), name, testing::fixturePdf(pages));
    }

    // The channel's answers for the paths, all sent at once; each must be {"mayLoseText": bool}.
    std::vector<bool> assess(const QStringList& paths)
    {
        // The lambdas share ownership of the storage, so a reply that comes after the wait has
        // timed out still writes to live memory. Each path has a list of its own, which lets a
        // second reply to the same call show up as a size of 2.
        auto replies = std::make_shared<std::vector<std::vector<MethodReply>>>(paths.size());
        for (qsizetype i = 0; i < paths.size(); ++i) {
            application_->invokeMethod(QStringLiteral("assessPdfForWord"), channels::makeMap({{QStringLiteral("sourcePath"), paths[i]}}),
                                       [replies, i](MethodReply reply) { (*replies)[static_cast<std::size_t>(i)].push_back(std::move(reply)); });
        }
        // Replies are delivered while qWaitFor runs the event loop, so a plain blocking wait would
        // not do here. After a timeout the function goes on, and the paths without a reply fail in
        // the loop below.
        EXPECT_TRUE(QTest::qWaitFor([&] { return std::all_of(replies->begin(), replies->end(), [](const auto& r) { return !r.empty(); }); },
                                    60000));
        std::vector<bool> answers;
        for (const auto& r : *replies) {
            EXPECT_EQ(r.size(), 1u);
            const auto* map = r.empty() ? nullptr : r.front().result.asMap();
            // The value is taken only from a map with exactly one entry under the expected key; an
            // extra entry counts as a malformed answer.
            const EncodableValue* value = map && map->size() == 1 && *map->front().key.asString() == QLatin1String("mayLoseText")
                                              ? &map->front().value
                                              : nullptr;
            EXPECT_TRUE(value && value->asBool().has_value()) << "answer is not {\"mayLoseText\": bool}";
            // A bad or absent answer is recorded as false after its failure is reported, so
            // answers[i] keeps belonging to paths[i].
            answers.push_back(value ? value->asBool().value_or(false) : false);
        }
        return answers;
    }

    // assess returns one entry per path even when no reply came, so front() has an element to
    // read.
    bool assessOne(const QString& path) { return assess({path}).front(); }

    QTemporaryDir folder_;
    // The messenger is declared before the two channels built on it and is therefore destroyed
    // after them.
    channels::InProcessMessenger messenger_;
    std::unique_ptr<channels::MethodChannel> host_;
    std::unique_ptr<channels::MethodChannel> application_;
};

TEST_F(PdfWordReadabilityTest, SamplesTheFirstThreeThenTheMiddleAndLastPage)
{
    // Page numbers count from zero. In this table the middle page is count / 2 rounded down: 7
    // gives 3 and 100 gives 50. Where the middle or last page is already among the first three it
    // is not listed twice, so 5 pages give 0, 1, 2, 4.
    const std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> cases = {
        {1, {0}},          {2, {0, 1}},          {3, {0, 1, 2}},          {4, {0, 1, 2, 3}},          {5, {0, 1, 2, 4}},
        {6, {0, 1, 2, 3, 5}}, {7, {0, 1, 2, 3, 6}}, {10, {0, 1, 2, 5, 9}}, {100, {0, 1, 2, 50, 99}},
    };
    for (const auto& [count, pages] : cases) {
        EXPECT_EQ(PdfWordReadability::samplePages(count), pages) << count;
    }

    // A scan at every place of short documents, and around the middle of a long one: only a
    // sampled scan is noticed (the one on page 3 of 5 is not).
    QStringList paths;
    std::vector<bool> expected;
    // In the 100-page document 50 and 99 are sampled while their neighbours 49 and 98 are not,
    // which would expose a middle or last page that is off by one. In the 6-page one, 3 is sampled
    // and 4 is not.
    const std::vector<std::pair<int, std::vector<int>>> documents = {{4, {0, 1, 2, 3}}, {5, {0, 1, 2, 3, 4}}, {6, {3, 4}}, {100, {49, 50, 98, 99}}};
    for (const auto& [count, scans] : documents) {
        const auto sampled = PdfWordReadability::samplePages(count);
        // One scan among otherwise readable pages must be enough for true. The expected value
        // comes from samplePages, whose results the table above has already pinned.
        for (const int scan : scans) {
            std::vector<testing::FixturePdfPage> pages(static_cast<std::size_t>(count), textPage);
            pages[static_cast<std::size_t>(scan)] = scanPage;
            paths << write(QStringLiteral("scan_%1_of_%2.pdf").arg(scan).arg(count), pages);
            expected.push_back(std::find(sampled.begin(), sampled.end(), scan) != sampled.end());
        }
    }
    // Without a scan the answer has to be false, also when five pages are sampled.
    paths << write(QStringLiteral("all_text.pdf"), std::vector<testing::FixturePdfPage>(7, textPage));
    expected.push_back(false);
    EXPECT_EQ(assess(paths), expected);
}

TEST_F(PdfWordReadabilityTest, SmallTypeCountsAgainstTheWholeTextInUtf16Units)
{
    // One line: `small` characters at `size`, then 100 - `small` at 12 points continuing on the
    // same line (no gap, so nothing is inserted between them). In the font /Math, "a" reads as
    // U+1D400, two UTF-16 units.
    const auto line = [](int small, double size, const std::string& smallFont = "Helv") {
        // std::to_string writes plain decimals such as 5.990000, a form that PDF numbers accept;
        // they have no exponent notation.
        const std::string content = "BT /" + smallFont + " " + std::to_string(size) + " Tf 72 700 Td (" +
                                    std::string(static_cast<std::size_t>(small), 'a') + ") Tj /Helv 12 Tf (" +
                                    std::string(static_cast<std::size_t>(100 - small), 'i') + ") Tj ET";
        std::vector<testing::FixtureFont> fonts = testing::standardFonts();
        fonts.push_back({"Math", "Helvetica", "<61> <D835DC00>"});
        return testing::FixturePdfPage{testing::rawContent(content), fonts};
    };
    // The limits follow from the pairs: 25 of 100 units is already too much and 24 is not, so a
    // quarter counts; 5.99 is small and 6.0 is not. With the font /Math, 20 characters become 40
    // units beside 80 others, and 40 / 120 is over a quarter where 20 / 100 would be under it.
    // Blanks alone count as no text.
    const struct {
        const char* name;
        testing::FixturePdfPage page;
        bool mayLoseText;
    } cases[] = {
        {"quarter_small.pdf", line(25, 5.5), true},
        {"just_under_a_quarter.pdf", line(24, 5.5), false},
        // 40 small units of 120: a quarter of the units, though only a fifth of the characters.
        {"small_beyond_the_bmp.pdf", line(20, 5.5, "Math"), true},
        {"six_points.pdf", line(100, 6.0), false},
        {"just_under_six.pdf", line(100, 5.99), true},
        {"twelve_points.pdf", textPage, false},
        {"blanks_only.pdf", testing::pageShowing({{72, 700, "     "}, {72, 600, "   "}}), true},
        {"no_text.pdf", scanPage, true},
    };
    QStringList paths;
    std::vector<bool> expected;
    for (const auto& c : cases) {
        paths << write(QString::fromLatin1(c.name), {c.page});
        expected.push_back(c.mayLoseText);
    }
    const auto answers = assess(paths);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(answers[i], expected[i]) << cases[i].name;
    }
}

TEST_F(PdfWordReadabilityTest, WhatCannotBeReadMayLoseText)
{
    // The same readable bytes are stored under the other names, so for those files the name alone
    // can change the answer.
    const QByteArray pdf = testing::readFile(write(QStringLiteral("good.pdf"), {textPage}));
    const QString dir = folder_.path();
    testing::writeFile(dir + QStringLiteral("/upper.PDF"), pdf);
    testing::writeFile(dir + QStringLiteral("/text.pdf.txt"), pdf);
    testing::writeFile(dir + QStringLiteral("/not_a.pdf"), "%PDF-1.7\nthis is not a PDF\n");
    QDir(dir).mkdir(QStringLiteral("folder.pdf"));
    const struct {
        QString path;
        bool mayLoseText;
    } cases[] = {
        {dir + QStringLiteral("/good.pdf"), false},
        // The extension in any letter case; the path is standardised first.
        {dir + QStringLiteral("/upper.PDF"), false},
        {dir + QStringLiteral("/sub/../good.pdf"), false},
        {dir + QStringLiteral("/text.pdf.txt"), true},
        {dir + QStringLiteral("/not_a.pdf"), true},
        {dir + QStringLiteral("/missing.pdf"), true},
        {dir + QStringLiteral("/folder.pdf"), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(assessOne(c.path), c.mayLoseText) << c.path.toStdString();
    }
}

TEST_F(PdfWordReadabilityTest, APasswordLockedDocumentMayLoseText)
{
    const auto qpdf = testing::tool("qpdf");
    if (!qpdf) {
        GTEST_SKIP() << "qpdf is needed (Debian package qpdf)";
    }
    const QString plain = write(QStringLiteral("plain.pdf"), {textPage});
    const QString locked = folder_.path() + QStringLiteral("/locked.pdf");
    QProcess process;
    process.start(*qpdf, {QStringLiteral("--encrypt"), QStringLiteral("user-secret"), QStringLiteral("owner-secret"), QStringLiteral("256"),
                          QStringLiteral("--"), plain, locked});
    // These must be assertions: if qpdf failed there might be no locked.pdf, and a missing file
    // also answers true, so the check below would pass for the wrong reason.
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_TRUE(assessOne(locked));
    // The unencrypted source answers false, which leaves the password as the cause of the other
    // answer.
    EXPECT_FALSE(assessOne(plain));
}

} // namespace
} // namespace host
