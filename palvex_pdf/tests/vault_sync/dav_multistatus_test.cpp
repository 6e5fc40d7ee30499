// Guards the reading of WebDAV listings from a server that is not trusted: a prefix or a case the
// scanner does not expect, the wrong propstat taken, entities left encoded, a reference that leaves
// the account's files or hides a "/" inside a segment, a body that is not a listing at all.
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault_sync/dav_exception.h"
#include "palvex_pdf/vault_sync/dav_multistatus.h"

#include <gtest/gtest.h>

#include <optional>
#include <variant>

namespace app {
namespace {

// Feeds small hand-written listings to the parser and compares what comes out with the expected
// item or error text. Two builders wrap a reference and its properties in the surrounding XML, and
// one function turns a result or an exception into a single value, so each table can hold good and
// bad cases side by side. The root here fixes the server and the five segments every reference
// must begin with; what follows them becomes the item's path, so /nc/remote.php/dav/files/ana/x
// gives just x.
const DavFileRoot root{QUrl(QStringLiteral("https://cloud.example:8443/nc/remote.php/dav/files/ana")),
                       {QStringLiteral("nc"), QStringLiteral("remote.php"), QStringLiteral("dav"), QStringLiteral("files"),
                        QStringLiteral("ana")}};

QString response(const QString& href, const QString& props, const QString& status = QStringLiteral("HTTP/1.1 200 OK"))
{
    // The three texts go in with one call because chained calls would search the inserted text
    // again. A reference such as %2e%2e/x would then have its %2 taken for the second placeholder.
    return QStringLiteral("<d:response><d:href>%1</d:href><d:propstat><d:prop>%2</d:prop><d:status>%3</d:status></d:propstat></d:response>")
        .arg(href, props, status);
}

QString multistatus(const QString& responses)
{
    // The only substitution on this text, so percent signs inside the responses stay as they are.
    return QStringLiteral("<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">%1</d:multistatus>").arg(responses);
}

// What a case expects: the one item read, or the failure's message (an argument error's too).
using Outcome = std::variant<DavRemoteItem, QString>;

// Folds three endings into one comparable value. A protocol error gives its bare message, while an
// argument error is prefixed with the argument's name, so a case also pins which kind was thrown.
// Exceptions of other types pass through and fail the test.
Outcome outcomeOf(const QString& text)
{
    try {
        const QList<DavRemoteItem> items = parseDavMultistatus(text, root);
        // Any other count becomes a text such as "2 items", which matches no expected outcome and
        // shows the number in the failure.
        if (items.size() != 1) {
            return QStringLiteral("%1 items").arg(items.size());
        }
        return items.first();
    } catch (const DavProtocolException& error) {
        return error.message();
    } catch (const ArgumentError& error) {
        return QStringLiteral("argument %1: %2").arg(error.name(), error.message());
    }
}

DavRemoteItem file(QStringList path, std::optional<QString> etag = std::nullopt, std::optional<qint64> length = std::nullopt)
{
    // The fields are given by position: path, whether it is a collection, tag, length and
    // modification time. A plain file in these tables has no time.
    return DavRemoteItem{std::move(path), false, std::move(etag), length, std::nullopt};
}

TEST(DavMultistatus, AnApacheListingReadsWithEachPropertyFromItsOwnPropstat)
{
    // As Apache answers a depth-1 listing: its own prefixes, the properties it lacks in a 404
    // propstat (here the first one), a weak tag for a file changed within the last second.
    const QString text = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\" xmlns:ns0=\"DAV:\">\n"
        "<D:response xmlns:lp1=\"DAV:\" xmlns:g0=\"DAV:\">\n<D:href>/nc/remote.php/dav/files/ana/snapshots/</D:href>\n"
        "<D:propstat>\n<D:prop>\n<g0:getcontentlength/>\n<g0:getcontenttype/>\n</D:prop>\n<D:status>HTTP/1.1 404 Not Found</D:status>\n</D:propstat>\n"
        "<D:propstat>\n<D:prop>\n<lp1:resourcetype><D:collection/></lp1:resourcetype>\n<lp1:getetag>W/\"1000-662d7d846933c\"</lp1:getetag>\n"
        "<lp1:getlastmodified>Thu, 17 Dec 2026 17:37:26 GMT</lp1:getlastmodified>\n</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n"
        "</D:response>\n"
        "<D:response xmlns:lp1=\"DAV:\" xmlns:g0=\"DAV:\">\n<D:href>/nc/remote.php/dav/files/ana/snapshots/a%20b%C3%B1.aead</D:href>\n"
        "<D:propstat>\n<D:prop>\n<lp1:resourcetype/>\n<lp1:getetag>\"6-662d701b34b81\"</lp1:getetag>\n<lp1:getcontentlength>6</lp1:getcontentlength>\n"
        "<lp1:getlastmodified>Thu, 17 Dec 2026 16:37:26 GMT</lp1:getlastmodified>\n</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n"
        "<D:propstat>\n<D:prop>\n<g0:getcontenttype/>\n</D:prop>\n<D:status>HTTP/1.1 404 Not Found</D:status>\n</D:propstat>\n"
        "</D:response>\n</D:multistatus>\n");
    // The folder has its 404 propstat first and the file has it last, so the parser can neither
    // take the first propstat nor the last but must go by the status.
    const QList<DavRemoteItem> items = parseDavMultistatus(text, root);
    ASSERT_EQ(items.size(), 2);
    // The length is absent because the folder's getcontentlength stands in the 404 propstat. The
    // slash at the end of the reference adds no empty segment, and the weak tag keeps its W/ mark
    // and its quotes.
    const DavRemoteItem folder{{QStringLiteral("snapshots")}, true, QStringLiteral("W/\"1000-662d7d846933c\""), std::nullopt,
                               QDateTime(QDate(2026, 12, 17), QTime(17, 37, 26), Qt::UTC)};
    // %20 is a blank and %C3%B1 are the two UTF-8 bytes of one letter, so the escapes must be
    // joined as bytes before they are read as text.
    const DavRemoteItem bundle{{QStringLiteral("snapshots"), QStringLiteral("a bñ.aead")}, false, QStringLiteral("\"6-662d701b34b81\""), 6,
                               QDateTime(QDate(2026, 12, 17), QTime(16, 37, 26), Qt::UTC)};
    EXPECT_EQ(items[0], folder);
    EXPECT_EQ(items[1], bundle);
}

TEST(DavMultistatus, ElementsMatchAnyPrefixAndCaseAndPropertiesReadByTheirRules)
{
    const QStringList x{QStringLiteral("x")};
    struct Case {
        const char* name;
        QString text;
        Outcome expected;
    };
    // Bad properties and bad entries are treated differently. A length of 4e3 or an empty tag only
    // leaves that field unset, and the item is still read. An entry without a reference or without
    // a propstat of status 200 fails the listing. The status 2000 shows that 200 must stand as a
    // word, and the self-closed response has an opening tag inside an attribute, which must not be
    // taken for the start of an entry.
    const Case cases[] = {
        {"no prefix, upper case", QStringLiteral("<MultiStatus><RESPONSE><HREF>/nc/remote.php/dav/files/ana/x</HREF><PropStat><Prop>"
                                                 "<GetETag>\"e\"</GetETag></Prop><Status>HTTP/1.1 200 OK</Status></PropStat></RESPONSE></MultiStatus>"),
         file(x, QStringLiteral("\"e\""))},
        {"attributes and blanks in tags",
         QStringLiteral("<a:response xmlns:a=\"DAV:\" ><a:href >/nc/remote.php/dav/files/ana/x</a:href ><a:propstat><a:prop>"
                        "<a:getcontentlength a=\"1\">  42 </a:getcontentlength></a:prop><a:status>HTTP/1.1 200 OK</a:status></a:propstat></a:response>"),
         file(x, std::nullopt, 42)},
        {"entities in reference and tag", multistatus(response(QStringLiteral(" /nc/remote.php/dav/files/ana/a&amp;b "),
                                                               QStringLiteral("<d:getetag> &quot;&#x41;&#66;&quot; </d:getetag>"))),
         file({QStringLiteral("a&b")}, QStringLiteral("\"AB\""))},
        {"an empty or self-closed tag is no tag", multistatus(response(QStringLiteral("/nc/remote.php/dav/files/ana/x"),
                                                                       QStringLiteral("<d:getetag>  </d:getetag><d:getcontentlength/>"))),
         file(x)},
        {"a length that is not a decimal integer", multistatus(response(QStringLiteral("/nc/remote.php/dav/files/ana/x"),
                                                                        QStringLiteral("<d:getcontentlength>4e3</d:getcontentlength>"))),
         file(x)},
        {"a collection of another prefix and case", multistatus(response(QStringLiteral("/nc/remote.php/dav/files/ana/x/"),
                                                                         QStringLiteral("<d:resourcetype><X:Collection xmlns:X=\"DAV:\" /></d:resourcetype>"))),
         DavRemoteItem{x, true, std::nullopt, std::nullopt, std::nullopt}},
        {"an element whose name only begins with collection", multistatus(response(QStringLiteral("/nc/remote.php/dav/files/ana/x"),
                                                                                   QStringLiteral("<d:resourcetype><d:collections/></d:resourcetype>"))),
         file(x)},
        {"the status must hold 200 as a word", multistatus(response(QStringLiteral("/nc/remote.php/dav/files/ana/x"), {}, QStringLiteral("HTTP/1.1 2000 OK"))),
         QStringLiteral("DAV entry has no readable properties.")},
        {"a prop of the propstat, not a propstat itself",
         multistatus(QStringLiteral("<d:response><d:href>/nc/remote.php/dav/files/ana/x</d:href><d:propstat><d:status>HTTP/1.1 200 OK</d:status>"
                                    "</d:propstat></d:response>")),
         QStringLiteral("DAV entry has no readable properties.")},
        {"no response", QStringLiteral("<d:multistatus xmlns:d=\"DAV:\"><d:responsedescription>x</d:responsedescription></d:multistatus>"),
         QStringLiteral("Invalid DAV multistatus response.")},
        {"a response never closed", QStringLiteral("<d:multistatus><d:response><d:href>/nc/remote.php/dav/files/ana/x</d:href>"),
         QStringLiteral("Invalid DAV multistatus response.")},
        {"a self-closed response is passed over whole, the next one read",
         multistatus(QStringLiteral("<d:response a=\"<d:response \" /><d:response b=\"1\"/>") +
                     response(QStringLiteral("/nc/remote.php/dav/files/ana/x"), QStringLiteral("<d:getetag>\"e\"</d:getetag>"))),
         file(x, QStringLiteral("\"e\""))},
        {"no reference", multistatus(QStringLiteral("<d:response><d:propstat/></d:response>")), QStringLiteral("DAV entry has no path.")},
    };
    for (const Case& c : cases) {
        // The name is printed on a mismatch, since all rows share this one check.
        EXPECT_EQ(outcomeOf(c.text), c.expected) << c.name;
    }
}

TEST(DavMultistatus, AReferenceMustLeadBelowTheAccountsFilesThroughSafeSegments)
{
    struct Case {
        const char* href;
        Outcome expected;
    };
    // Refusals of a single segment arrive as an argument error, unlike the others in this table,
    // hence the prefix that the outcome function adds.
    const QString unsafe = QStringLiteral("argument path: Unsafe path segment");
    // Scheme, host and port must all match, the first two in any case; leaving out 8443 means port
    // 443 and so another server. Segments are split first and decoded after: an%61 becomes ana and
    // matches the root, while a%2Fb stays one segment that now holds a slash and is refused.
    // %2e%2e decodes to two dots. %FF is a valid escape but not valid UTF-8. The root itself is
    // allowed and gives an empty path.
    const Case cases[] = {
        {"https://cloud.example:8443/nc/remote.php/dav/files/ana/x", file({QStringLiteral("x")})},
        {"HTTPS://CLOUD.example:8443/nc/remote.php/dav/files/ana/x", file({QStringLiteral("x")})},
        {"/nc//remote.php/dav/files/ana//x/", file({QStringLiteral("x")})},
        {"/nc/remote.php/dav/files/ana", file({})},
        {"https://elsewhere.example:8443/nc/remote.php/dav/files/ana/x", QStringLiteral("DAV path belongs to another server.")},
        {"https://cloud.example/nc/remote.php/dav/files/ana/x", QStringLiteral("DAV path belongs to another server.")},
        {"http://cloud.example:8443/nc/remote.php/dav/files/ana/x", QStringLiteral("DAV path belongs to another server.")},
        {"nc/remote.php/dav/files/ana/x", QStringLiteral("DAV path must be absolute.")},
        {"/nc/remote.php/dav/files/ana/x?y=1", QStringLiteral("Invalid DAV path.")},
        {"/nc/remote.php/dav/files/ana/x#y", QStringLiteral("Invalid DAV path.")},
        {"/nc/remote.php/dav/files/ana/x%zz", QStringLiteral("Invalid DAV path.")},
        {"/nc/remote.php/dav/files/ana/x%FF", QStringLiteral("Invalid DAV path.")},
        {"/nc/remote.php/dav/files/bob/x", QStringLiteral("DAV path escaped account storage.")},
        {"/nc/remote.php/dav/files/", QStringLiteral("DAV path escaped account storage.")},
        {"/nc/remote.php/dav/files/an%61/x", file({QStringLiteral("x")})},
        {"/nc/remote.php/dav/files/ana/a%2Fb", unsafe},
        {"/nc/remote.php/dav/files/ana/a%5Cb", unsafe},
        {"/nc/remote.php/dav/files/ana/%2e%2e/x", unsafe},
        {"/nc/remote.php/dav/files/ana/a%0Ab", unsafe},
    };
    for (const Case& c : cases) {
        // The property list is empty but its status is 200, which is enough for a readable entry,
        // so the outcome depends on the reference alone.
        EXPECT_EQ(outcomeOf(multistatus(response(QString::fromLatin1(c.href), {}))), c.expected) << c.href;
    }
}

TEST(DavMultistatus, EntitiesDecodeInOnePassAndReferencesToNoCharacterAreDropped)
{
    // In the first row &amp;amp; becomes &amp; and is not decoded again. The fourth drops zero, a
    // value above 10FFFF, a lone surrogate and a number too large for 64 bits, but keeps the
    // letters around them. The last row stays untouched: references without digits, without a
    // semicolon or with a name outside the five of XML are plain text.
    const std::pair<const char*, QString> cases[] = {
        {"&lt;a&gt; &amp;amp; &quot;&apos;", QStringLiteral("<a> &amp; \"'")},
        {"&#65;&#x42;&#X43;&#0067;", QStringLiteral("ABCC")},
        {"&#x1F600;", QString::fromUtf8("\xF0\x9F\x98\x80")},
        {"a&#0;b&#x110000;c&#xD800;d&#99999999999999999999;e", QStringLiteral("abcde")},
        {"&#; &#x; &#12 &nbsp; & &amp", QStringLiteral("&#; &#x; &#12 &nbsp; & &amp")},
    };
    for (const auto& [text, expected] : cases) {
        // Called directly rather than through a listing, so blanks are not trimmed and the markup
        // characters that come out cannot upset the scanner.
        EXPECT_EQ(decodeDavEntities(QString::fromUtf8(text)), expected) << text;
    }
}

} // namespace
} // namespace app
