/*
 * Reads a WebDAV multistatus answer by scanning its text for tags, without building an XML tree,
 * and holds the path rules that the answers and the instance address must meet.
 * parseDavMultistatus walks the response elements; itemOf takes the path and the properties of
 * each one, and relativePath turns the href into decoded segments below the account's root.
 * Positions refer to the whole text throughout, and the views cut from it are valid only while
 * that text lives. Entities are decoded after the tags have been found, so an escaped "<" can't be
 * taken for markup.
 */
#include "palvex_pdf/vault_sync/dav_multistatus.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault_sync/dav_exception.h"

#include <QStringDecoder>

#include <algorithm>

#include <optional>

namespace app {

namespace {

// Where an element was found: its body, and where the search for the next one goes on.
struct Element {
    // Offsets into the whole text, with the ends exclusive. In "<d:href>/a/</d:href>" the body is
    // 8 to 11 and end is 20, just past the closing tag.
    qsizetype bodyStart = 0;
    qsizetype bodyEnd = 0;
    qsizetype end = 0;
};

// The colon is left out on purpose: it is what ends a prefix in pastName.
bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.');
}

// ASCII only, unlike isNameChar; it decides where a word ends around the status code.
bool isAsciiWordChar(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') ||
           c == QLatin1Char('\f') || c == QLatin1Char('\v');
}

// Past an optional "prefix:" and `name` (in any case) starting at `at`; none when the name is not there.
std::optional<qsizetype> pastName(QStringView text, qsizetype at, QLatin1StringView name)
{
    // For "d:href>" the scan stops at the colon, start becomes 2 and the result is 6. Without a
    // colon the name is compared from `at` itself. Only the beginning is matched, so "prop" is
    // also found in "propstat": callers must check the character that follows.
    qsizetype start = at;
    qsizetype scan = at;
    while (scan < text.size() && isNameChar(text[scan])) {
        ++scan;
    }
    if (scan > at && scan < text.size() && text[scan] == QLatin1Char(':')) {
        start = scan + 1;
    }
    if (text.size() - start < name.size() || text.sliced(start, name.size()).compare(name, Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    return start + name.size();
}

// The next closing tag of `name` in [from, to): where it begins and where it ends.
std::optional<std::pair<qsizetype, qsizetype>> closingTag(QStringView text, qsizetype from, qsizetype to, QLatin1StringView name)
{
    // Takes the first closing tag that fits and counts no nesting, so an element holding another
    // of the same name ends at the inner one's closing tag. Slicing from 0 keeps the offsets valid
    // for the whole text.
    for (qsizetype at = text.sliced(0, to).indexOf(u"</", from); at >= 0; at = text.sliced(0, to).indexOf(u"</", at + 2)) {
        std::optional<qsizetype> after = pastName(text.sliced(0, to), at + 2, name);
        if (!after) {
            continue;
        }
        qsizetype scan = *after;
        while (scan < to && isBlank(text[scan])) {
            ++scan;
        }
        // Accepts "</d:prop >" with blanks, and turns down "</d:propstat>" when looking for
        // "prop", as an "s" follows the name.
        if (scan < to && text[scan] == QLatin1Char('>')) {
            return std::pair{at, scan + 1};
        }
    }
    return std::nullopt;
}

// The first element `name` with a body in [from, to). A tag that closes itself has no body and is
// passed over. Once no closing tag follows an opening one, none follows any later one either, so
// the search stops there instead of scanning the rest again for every opening tag.
std::optional<Element> findElement(QStringView text, qsizetype from, qsizetype to, QLatin1StringView name)
{
    const QStringView range = text.sliced(0, to);
    for (qsizetype at = range.indexOf(QLatin1Char('<'), from); at >= 0; at = range.indexOf(QLatin1Char('<'), at + 1)) {
        const std::optional<qsizetype> after = pastName(range, at + 1, name);
        // A name that reaches the end of the range has no character after it, and the lines below
        // read that character.
        if (!after || *after >= to) {
            continue;
        }
        qsizetype tagEnd = *after;
        // A blank after the name means attributes or a spaced "/>" may follow, so the tag's end
        // has to be searched for. With no ">" left in the range, no later tag can be complete
        // either.
        if (isBlank(range[tagEnd])) {
            tagEnd = range.indexOf(QLatin1Char('>'), tagEnd);
            if (tagEnd < 0) {
                return std::nullopt;
            }
            if (range[tagEnd - 1] == QLatin1Char('/')) {
                // On past the whole tag: restarting inside it would scan to the same '>' again for
                // every '<' it holds, which a hostile listing turns into minutes on the UI thread.
                at = tagEnd;
                continue;
            }
        } else if (range[tagEnd] != QLatin1Char('>')) {
            // Covers a longer name, such as "propstat" for "prop", and a tag closed without a
            // blank, such as "<d:prop/>".
            continue;
        }
        const auto closing = closingTag(text, tagEnd + 1, to, name);
        if (!closing) {
            return std::nullopt;
        }
        return Element{tagEnd + 1, closing->first, closing->second};
    }
    return std::nullopt;
}

// A missing element and one that closes itself both give none, so callers treat them alike. The
// result is a view into the text, not yet decoded.
std::optional<QStringView> firstBody(QStringView text, Element within, QLatin1StringView name)
{
    const std::optional<Element> found = findElement(text, within.bodyStart, within.bodyEnd, name);
    if (!found) {
        return std::nullopt;
    }
    return text.sliced(found->bodyStart, found->bodyEnd - found->bodyStart);
}

bool holdsWord200(QStringView status)
{
    // In "HTTP/1.1 200 OK" the match stands between blanks and counts; in "1200" or "2004" it is
    // part of a longer word and the search goes on.
    for (qsizetype at = status.indexOf(u"200"); at >= 0; at = status.indexOf(u"200", at + 1)) {
        const bool startsWord = at == 0 || !isAsciiWordChar(status[at - 1]);
        const bool endsWord = at + 3 == status.size() || !isAsciiWordChar(status[at + 3]);
        if (startsWord && endsWord) {
            return true;
        }
    }
    return false;
}

bool namesCollection(QStringView resourceType)
{
    // Doesn't use findElement, because a collection is usually marked by an empty
    // "<d:collection/>", which that search passes over. The character after the name keeps
    // "collections" from matching.
    for (qsizetype at = resourceType.indexOf(QLatin1Char('<')); at >= 0; at = resourceType.indexOf(QLatin1Char('<'), at + 1)) {
        const std::optional<qsizetype> after = pastName(resourceType, at + 1, QLatin1StringView("collection"));
        if (after && *after < resourceType.size()) {
            const QChar next = resourceType[*after];
            if (isBlank(next) || next == QLatin1Char('/') || next == QLatin1Char('>')) {
                return true;
            }
        }
    }
    return false;
}

// A decimal integer with an optional sign, blanks around it allowed.
std::optional<qint64> decimal(QStringView text)
{
    const QStringView digits = text.trimmed();
    // Empty text and a lone sign both stop at the next check: no digits are left after the
    // optional sign.
    qsizetype at = digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (at == digits.size()) {
        return std::nullopt;
    }
    for (qsizetype i = at; i < digits.size(); ++i) {
        if (digits[i] < QLatin1Char('0') || digits[i] > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, 10);
    // A number too large for 64 bits, such as 9223372036854775808, gives none and not a clipped
    // value.
    return ok ? std::optional(value) : std::nullopt;
}

// An HTTP date as servers write it ("Thu, 17 Dec 2026 17:37:26 GMT"); Qt's RFC 2822 reader takes
// the zone only as an offset.
std::optional<QDateTime> httpDate(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    if (!trimmed.endsWith(u" GMT")) {
        return std::nullopt;
    }
    // Replaces the zone name by its offset: "17:37:26 GMT" is read as "17:37:26 +0000". A date in
    // any other zone notation was already turned down above.
    const QDateTime parsed = QDateTime::fromString(trimmed.chopped(4).toString() + QStringLiteral(" +0000"), Qt::RFC2822Date);
    return parsed.isValid() ? std::optional(parsed.toUTC()) : std::nullopt;
}

int defaultPort(const QUrl& url)
{
    // An explicit port wins, so an https address without a port and the same one with ":443"
    // compare equal.
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

QStringList relativePath(QStringView reference, const DavFileRoot& root)
{
    const QUrl url(reference.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.hasQuery() || url.hasFragment()) {
        throw DavProtocolException(QStringLiteral("Invalid DAV path."));
    }
    // An href with a scheme must agree with the root in scheme, host and port. One without a
    // scheme goes on to the path checks.
    if (!url.scheme().isEmpty() &&
        (url.scheme().compare(root.url.scheme(), Qt::CaseInsensitive) != 0 ||
         url.host().compare(root.url.host(), Qt::CaseInsensitive) != 0 || defaultPort(url) != defaultPort(root.url))) {
        throw DavProtocolException(QStringLiteral("DAV path belongs to another server."));
    }
    // Kept encoded so that the split sees only real separators: "a%2Fb" stays one segment and
    // becomes "a/b" after decoding, which checkDavSegment then refuses.
    const QString path = url.path(QUrl::FullyEncoded);
    if (!path.startsWith(QLatin1Char('/'))) {
        throw DavProtocolException(QStringLiteral("DAV path must be absolute."));
    }
    const std::optional<QStringList> segments = decodeDavPathSegments(path);
    if (!segments) {
        throw DavProtocolException(QStringLiteral("Invalid DAV path."));
    }
    // Compared segment by segment in decoded form. A plain text prefix would let "/files/user10"
    // pass for the root "/files/user1".
    if (segments->size() < root.segments.size() || segments->mid(0, root.segments.size()) != root.segments) {
        throw DavProtocolException(QStringLiteral("DAV path escaped account storage."));
    }
    QStringList relative = segments->mid(root.segments.size());
    // Just the part below the root is checked here; ".." would otherwise lead back out of it. An
    // empty list is the root folder itself.
    for (const QString& segment : std::as_const(relative)) {
        checkDavSegment(segment);
    }
    return relative;
}

DavRemoteItem itemOf(QStringView text, Element response, const DavFileRoot& root)
{
    const std::optional<QStringView> href = firstBody(text, response, QLatin1StringView("href"));
    if (!href) {
        throw DavProtocolException(QStringLiteral("DAV entry has no path."));
    }
    DavRemoteItem item;
    // Trimmed a second time because a reference such as "&#32;" turns into a blank only when
    // decoded.
    item.path = relativePath(decodeDavEntities(href->trimmed()).trimmed(), root);

    std::optional<Element> readable;
    // A response can group its properties by status, for instance found ones under 200 and missing
    // ones under 404. The first group with 200 is used and the rest are ignored; each search
    // resumes after the previous group.
    for (auto propstat = findElement(text, response.bodyStart, response.bodyEnd, QLatin1StringView("propstat")); propstat;
         propstat = findElement(text, propstat->end, response.bodyEnd, QLatin1StringView("propstat"))) {
        const std::optional<QStringView> status = firstBody(text, *propstat, QLatin1StringView("status"));
        if (status && holdsWord200(decodeDavEntities(status->trimmed()).trimmed())) {
            readable = findElement(text, propstat->bodyStart, propstat->bodyEnd, QLatin1StringView("prop"));
            break;
        }
    }
    // Also reached when the group with 200 has no prop element with a body.
    if (!readable) {
        throw DavProtocolException(QStringLiteral("DAV entry has no readable properties."));
    }
    // A property the server left out, here and below, keeps the item's default value.
    if (const auto type = firstBody(text, *readable, QLatin1StringView("resourcetype"))) {
        item.isCollection = namesCollection(*type);
    }
    if (const auto length = firstBody(text, *readable, QLatin1StringView("getcontentlength"))) {
        // A length that isn't a number becomes none and doesn't fail the entry.
        item.contentLength = decimal(*length);
    }
    if (const auto etag = firstBody(text, *readable, QLatin1StringView("getetag"))) {
        // Quotes around the tag, which may arrive as "&quot;", stay part of the value. An empty
        // tag is left unset, so it can't pass for a real one.
        const QString decoded = decodeDavEntities(*etag).trimmed();
        if (!decoded.isEmpty()) {
            item.etag = decoded;
        }
    }
    if (const auto modified = firstBody(text, *readable, QLatin1StringView("getlastmodified"))) {
        item.lastModified = httpDate(decodeDavEntities(*modified));
    }
    return item;
}

// The character a numeric reference names, or none when it names no character.
std::optional<char32_t> referencedCharacter(QStringView digits, int base)
{
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    char32_t value = 0;
    for (const QChar c : digits) {
        // Expects digits already checked with isDigitOf. In base 16, "4F" gives 4 * 16 + 15 = 79.
        const int digit = base == 16 && c.isLetter() ? (c.toLower().unicode() - u'a' + 10) : (c.unicode() - u'0');
        value = value * base + static_cast<char32_t>(digit);
        // Tested after each digit, so the value stays small enough that the next multiplication
        // can't overflow, however long the reference is. The 0 returned makes decodeDavEntities
        // drop the reference.
        if (value > 0x10FFFF) {
            return char32_t{0};
        }
    }
    return value;
}

bool isDigitOf(QChar c, int base)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
        return true;
    }
    const QChar lower = c.toLower();
    return base == 16 && lower >= QLatin1Char('a') && lower <= QLatin1Char('f');
}

} // namespace

// Works in a single pass and doesn't read its own output again: "&amp;lt;" becomes "&lt;" and not
// "<".
QString decodeDavEntities(QStringView text)
{
    static constexpr std::pair<QLatin1StringView, QChar> named[] = {
        {QLatin1StringView("&amp;"), QLatin1Char('&')},   {QLatin1StringView("&lt;"), QLatin1Char('<')},
        {QLatin1StringView("&gt;"), QLatin1Char('>')},    {QLatin1StringView("&quot;"), QLatin1Char('"')},
        {QLatin1StringView("&apos;"), QLatin1Char('\'')},
    };
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype amp = text.indexOf(QLatin1Char('&'), at);
        if (amp < 0) {
            out += text.sliced(at);
            break;
        }
        out += text.sliced(at, amp - at);
        at = amp;
        const QStringView rest = text.sliced(amp);
        bool replaced = false;
        for (const auto& [entity, character] : named) {
            if (rest.startsWith(entity)) {
                out += character;
                at += entity.size();
                replaced = true;
                break;
            }
        }
        if (!replaced && rest.startsWith(u"&#")) {
            const bool hex = rest.size() > 2 && (rest[2] == QLatin1Char('x') || rest[2] == QLatin1Char('X'));
            const int base = hex ? 16 : 10;
            const qsizetype digitsStart = hex ? 3 : 2;
            qsizetype digitsEnd = digitsStart;
            while (digitsEnd < rest.size() && isDigitOf(rest[digitsEnd], base)) {
                ++digitsEnd;
            }
            // At least one digit and the closing ";" are required; otherwise the text stays as
            // written. For "&#x41;" digitsStart is 3 and digitsEnd is 5, so 6 characters are
            // consumed and "A" is added.
            if (digitsEnd > digitsStart && digitsEnd < rest.size() && rest[digitsEnd] == QLatin1Char(';')) {
                const std::optional<char32_t> character = referencedCharacter(rest.sliced(digitsStart, digitsEnd - digitsStart), base);
                // Zero, lone surrogates and values beyond Unicode are no usable characters: their
                // reference is consumed and nothing is added. Characters above 0xFFFF come out of
                // fromUcs4 as two QChars.
                const bool surrogate = character && *character >= 0xD800 && *character <= 0xDFFF;
                if (character && *character != 0 && !surrogate) {
                    out += QString::fromUcs4(&*character, 1);
                }
                at += digitsEnd + 1;
                replaced = true;
            }
        }
        // An unknown entity such as "&nbsp;" is kept as text. Moving on by one character
        // guarantees that the loop ends.
        if (!replaced) {
            out += QLatin1Char('&');
            ++at;
        }
    }
    return out;
}

bool hasDavControlCharacter(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 32 || c.unicode() == 127; });
}

bool isSafeDavSegment(QStringView segment)
{
    // Applies to decoded segments. A slash or backslash inside one could turn it into several
    // levels when a path is built from it, and "." and ".." name other folders.
    return !segment.isEmpty() && segment != u"." && segment != u".." && !segment.contains(QLatin1Char('/')) &&
           !segment.contains(QLatin1Char('\\')) && !hasDavControlCharacter(segment);
}

void checkDavSegment(QStringView segment)
{
    if (!isSafeDavSegment(segment)) {
        throw ArgumentError(QStringLiteral("path"), QStringLiteral("Unsafe path segment"));
    }
}

DavInstance parseDavInstance(const QString& instanceUrl)
{
    const QUrl instance(instanceUrl, QUrl::StrictMode);
    const QString invalidInstance = QStringLiteral("Invalid instance URL");
    if (!instance.isValid()) {
        throw ArgumentError(QStringLiteral("instanceUrl"), invalidInstance);
    }
    // Checked before the remaining parts, so an http address gets the message about HTTPS even if
    // it also has a query.
    if (instance.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        throw ArgumentError(QStringLiteral("instanceUrl"), QStringLiteral("HTTPS is required"));
    }
    // An "@" in the authority is user information, even when it is empty.
    if (instance.host().isEmpty() || instance.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')) || instance.hasQuery() ||
        instance.hasFragment()) {
        throw ArgumentError(QStringLiteral("instanceUrl"), invalidInstance);
    }
    // Gives the folders the instance lives under: "/cloud/" becomes one segment, and an address
    // without a path gives an empty list.
    std::optional<QStringList> segments = decodeDavPathSegments(instance.path(QUrl::FullyEncoded));
    if (!segments) {
        throw ArgumentError(QStringLiteral("instanceUrl"), invalidInstance);
    }
    return {instance, std::move(*segments)};
}

std::optional<QStringList> decodeDavPathSegments(QStringView encodedPath)
{
    QStringList out;
    // Empty parts are skipped, so leading, trailing and doubled slashes don't matter: "//a///b/"
    // gives "a" and "b".
    for (const QStringView piece : encodedPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        QByteArray bytes;
        bytes.reserve(piece.size());
        for (qsizetype i = 0; i < piece.size(); ++i) {
            if (piece[i] != QLatin1Char('%')) {
                // Characters beyond ASCII must arrive percent-encoded; a raw one rejects the whole
                // path.
                if (piece[i].unicode() > 127) {
                    return std::nullopt;
                }
                bytes.append(static_cast<char>(piece[i].unicode()));
                continue;
            }
            // Both digits must lie inside this segment, so "%4" at its end is refused before
            // anything past the end is read.
            if (i + 2 >= piece.size() || !isDigitOf(piece[i + 1], 16) || !isDigitOf(piece[i + 2], 16)) {
                return std::nullopt;
            }
            // Gathered as bytes and decoded together afterwards, since one character can span
            // several escapes: "%C3%B1" is a single "ñ".
            bytes.append(static_cast<char>(piece.sliced(i + 1, 2).toUInt(nullptr, 16)));
            i += 2;
        }
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString segment = utf8.decode(bytes);
        // Bytes that aren't valid UTF-8 reject the path, so no replacement characters slip into a
        // name.
        if (utf8.hasError()) {
            return std::nullopt;
        }
        out.append(std::move(segment));
    }
    return out;
}

QList<DavRemoteItem> parseDavMultistatus(QStringView text, const DavFileRoot& root)
{
    QList<DavRemoteItem> items;
    // Each search starts after the previous response. An entry that can't be read throws, which
    // discards the whole listing instead of returning it with a gap.
    for (auto response = findElement(text, 0, text.size(), QLatin1StringView("response")); response;
         response = findElement(text, response->end, text.size(), QLatin1StringView("response"))) {
        items.append(itemOf(text, *response, root));
    }
    // An answer without a single response element is an error, so a returned list has at least one
    // item.
    if (items.isEmpty()) {
        throw DavProtocolException(QStringLiteral("Invalid DAV multistatus response."));
    }
    return items;
}

} // namespace app
