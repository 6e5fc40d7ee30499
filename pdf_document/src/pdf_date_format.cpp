// Date formats of form field values: printing a date by a format text, and reading a value by it,
// strictly first and then by the numbers and words the value holds.
#include <algorithm>
#include <array>
#include <chrono>

#include "pdf_document/pdf_field_display.h"
#include "pdf_document/pdf_field_scripts.h"
#include "script_text.h"

namespace pdf {

namespace {

using detail::isAsciiDigit;

// The index plus one is the month number; monthOfWord and pdfPrintDate both depend on this order.
constexpr std::array<std::u16string_view, 12> kMonthNames { u"January", u"February", u"March", u"April", u"May", u"June", u"July",
    u"August", u"September", u"October", u"November", u"December" };
constexpr std::array<std::u16string_view, 7> kWeekdayNames { u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday",
    u"Sunday" };
// Longest first, so that "yyyy" is not read as "yy" twice.
constexpr std::array<std::u16string_view, 20> kDateFieldTokens { u"yyyy", u"yy", u"mmmm", u"mmm", u"mm", u"m", u"dddd", u"ddd", u"dd", u"d",
    u"HH", u"H", u"hh", u"h", u"MM", u"M", u"ss", u"s", u"tt", u"t" };

// A field token ("mm"), or one literal character when `field` is empty.
struct DateToken {
    // The view points into kDateFieldTokens, not into the format text, so tokens stay valid after
    // the format string is gone. pdfParseDate needs this, as it tokenizes a temporary string.
    std::u16string_view field;
    char16_t literal = 0;
};

std::vector<DateToken> dateTokensOf(std::u16string_view format)
{
    std::vector<DateToken> tokens;
    std::size_t at = 0;
    while (at < format.size()) {
        // A backslash makes the next character a literal, so "\d" stands for the letter d and not
        // for the day. A backslash at the very end has nothing to escape and becomes a literal
        // itself.
        if (format[at] == u'\\' && at + 1 < format.size()) {
            tokens.push_back({ {}, format[at + 1] });
            at += 2;
            continue;
        }
        // Matching respects case: mm is the month, MM the minute. "mmm d, yyyy" gives mmm, space,
        // d, comma, space, yyyy. A single y is not in the table and becomes a literal.
        const auto field = std::find_if(kDateFieldTokens.begin(), kDateFieldTokens.end(),
            [&](std::u16string_view token) { return format.substr(at).starts_with(token); });
        if (field != kDateFieldTokens.end()) {
            tokens.push_back({ *field, 0 });
            at += field->size();
        } else {
            tokens.push_back({ {}, format[at++] });
        }
    }
    return tokens;
}

enum class Meridiem { none, am, pm };

// An unset part means that the value did not supply it. The readers fill these fields without
// checking ranges; buildDate does that and chooses the defaults.
struct DateFields {
    std::optional<std::int64_t> year;
    std::optional<std::int64_t> month;
    std::optional<std::int64_t> day;
    std::optional<std::int64_t> hour;
    std::optional<std::int64_t> minute;
    std::optional<std::int64_t> second;
    bool twoDigitYear = false;
    Meridiem meridiem = Meridiem::none;
};

// A number read for the part that a field token's first letter names ("y", "m", "d", "H" or "h",
// "M", "s").
void assignDatePart(DateFields& fields, char16_t kind, std::int64_t number)
{
    switch (kind) {
    case u'y':
        fields.year = number;
        break;
    case u'm':
        fields.month = number;
        break;
    case u'd':
        fields.day = number;
        break;
    case u'H':
    case u'h':
        fields.hour = number;
        break;
    case u'M':
        fields.minute = number;
        break;
    default:
        fields.second = number;
    }
}

// Units beyond ASCII count as letters, so that readDateStrictly takes a word such as "Sábado"
// whole for a weekday field.
bool isDateLetter(char16_t unit) { return detail::isAsciiLetter(unit) || unit > 127; }

std::u16string lowerAscii(std::u16string_view text)
{
    std::u16string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), detail::asciiLower);
    return lower;
}

std::optional<Meridiem> meridiemOf(std::u16string_view word)
{
    const std::u16string lower = lowerAscii(word);
    if (lower == u"a" || lower == u"am" || lower == u"a.m.") {
        return Meridiem::am;
    }
    if (lower == u"p" || lower == u"pm" || lower == u"p.m.") {
        return Meridiem::pm;
    }
    return std::nullopt;
}

// The month (1 to 12) that a word names: a prefix of at least three letters, or for four and more
// letters a word that begins with the name ("mayo").
std::optional<std::int64_t> monthOfWord(std::u16string_view word)
{
    const std::u16string lower = lowerAscii(word);
    if (lower.size() < 3) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kMonthNames.size(); ++i) {
        const std::u16string name = lowerAscii(kMonthNames[i]);
        // "sept" is a prefix of "september" and gives 9; "mayo" begins with "may" and gives 5. The
        // first three letters differ between all twelve names, so the search order does not affect
        // the result.
        if (name.starts_with(lower) || (lower.size() >= 4 && lower.starts_with(name))) {
            return static_cast<std::int64_t>(i + 1);
        }
    }
    return std::nullopt;
}

// Digit runs are capped so that no value overflows; a capped value is no valid date part anyway.
std::int64_t digitRunValue(std::u16string_view digits)
{
    std::int64_t value = 0;
    for (const char16_t unit : digits) {
        // From the cap, one more digit gives at most 10,000,000,009 before it is cut back, well
        // within 64 bits.
        value = std::min<std::int64_t>(value * 10 + (unit - u'0'), 1'000'000'000);
    }
    return value;
}

// Takes the tokens in format order, each consuming text at the shared position, and gives up at
// the first one that does not fit.
std::optional<DateFields> readDateStrictly(std::u16string_view value, const std::vector<DateToken>& tokens)
{
    DateFields fields;
    std::size_t at = 0;
    const auto run = [&](std::size_t limit, auto accepts) {
        const std::size_t start = at;
        while (at < value.size() && at - start < limit && accepts(value[at])) {
            ++at;
        }
        return value.substr(start, at - start);
    };
    for (const DateToken& token : tokens) {
        if (token.field.empty()) {
            // White space in the format matches any amount of it, none included, so "d mmm" also
            // reads "5Mar".
            if (detail::isScriptWhiteSpace(token.literal)) {
                run(value.size(), detail::isScriptWhiteSpace);
            } else if (at < value.size() && detail::asciiLower(value[at]) == detail::asciiLower(token.literal)) {
                ++at;
            } else {
                return std::nullopt;
            }
            continue;
        }
        const std::u16string_view field = token.field;
        const char16_t kind = field.front();
        if (field == u"mmmm" || field == u"mmm") {
            fields.month = monthOfWord(run(value.size(), isDateLetter));
            if (!fields.month) {
                return std::nullopt;
            }
        } else if (field == u"dddd" || field == u"ddd") {
            // Any word passes as the weekday; it is not compared with the date.
            if (run(value.size(), isDateLetter).empty()) {
                return std::nullopt;
            }
        } else if (kind == u't') {
            const auto meridiem = meridiemOf(run(value.size(), [](char16_t c) { return isDateLetter(c) || c == u'.'; }));
            if (!meridiem) {
                return std::nullopt;
            }
            fields.meridiem = *meridiem;
        } else {
            // The limits separate fields that touch: "yyyymmdd" splits 20240315 into 2024, 03 and
            // 15. A single digit is enough even for "mm".
            const std::u16string_view digits = run(field == u"yyyy" ? 4 : 2, isAsciiDigit);
            if (digits.empty()) {
                return std::nullopt;
            }
            // A 12-hour field with no marker so far is taken as AM, which a later tt overwrites.
            // Under "h:MM" the value "12:05" becomes 00:05, while "13:05" is refused by buildDate
            // and then read by readDateLeniently as 13:05.
            if (kind == u'h' && fields.meridiem == Meridiem::none) {
                fields.meridiem = Meridiem::am;
            }
            assignDatePart(fields, kind, digitRunValue(digits));
            if (kind == u'y') {
                fields.twoDigitYear = field == u"yy" || digits.size() <= 2;
            }
        }
    }
    // Leftover text fails the strict reading. Under "d/m/yy" the value "5/3/2024" leaves "24"
    // unread, so it goes on to readDateLeniently, which takes 2024 as the year.
    return detail::trimScriptWhiteSpace(value.substr(at)).empty() ? std::optional(fields) : std::nullopt;
}

// Splits the value into digit runs and words, then deals the numbers out to the parts that the
// format names. Separators play no role, but an unknown word or a surplus number makes it fail.
std::optional<DateFields> readDateLeniently(std::u16string_view value, const std::vector<DateToken>& tokens)
{
    DateFields fields;
    std::vector<std::u16string_view> numbers;
    bool wordMonth = false;
    std::size_t at = 0;
    while (at < value.size()) {
        const std::size_t start = at;
        if (isAsciiDigit(value[at])) {
            while (at < value.size() && isAsciiDigit(value[at])) {
                ++at;
            }
            numbers.push_back(value.substr(start, at - start));
            continue;
        }
        if (!detail::isAsciiLetter(value[at])) {
            ++at;
            continue;
        }
        while (at < value.size() && detail::isAsciiLetter(value[at])) {
            ++at;
        }
        // Joins ".m." to the letters before it, so that "p.m." reaches meridiemOf as one word.
        // Left alone, the m would be an unknown word and end the reading.
        if (at + 2 < value.size() && value[at] == u'.' && (value[at + 1] == u'm' || value[at + 1] == u'M') && value[at + 2] == u'.') {
            at += 3;
        }
        const std::u16string_view word = value.substr(start, at - start);
        if (const auto meridiem = meridiemOf(word)) {
            fields.meridiem = *meridiem;
        } else if (const auto month = monthOfWord(word)) {
            fields.month = month;
            wordMonth = true;
        } else {
            // Weekday names, or their beginnings from three letters on, are passed over. Other
            // words end the attempt, so "5th March" is not read.
            const std::u16string lower = lowerAscii(word);
            const bool weekday = lower.size() >= 3 && std::any_of(kWeekdayNames.begin(), kWeekdayNames.end(),
                [&](std::u16string_view name) { return lowerAscii(name).starts_with(lower); });
            if (!weekday) {
                return std::nullopt;
            }
        }
    }
    if (numbers.empty() && !wordMonth) {
        return std::nullopt;
    }
    std::vector<char16_t> dateKinds;
    std::vector<char16_t> timeKinds;
    const auto addKind = [](std::vector<char16_t>& kinds, char16_t kind) {
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
            kinds.push_back(kind);
        }
    };
    for (const DateToken& token : tokens) {
        const std::u16string_view field = token.field;
        if (field.empty() || field == u"dddd" || field == u"ddd" || field.front() == u't') {
            continue;
        }
        const char16_t kind = field.front();
        if (kind == u'y' || kind == u'd' || (kind == u'm' && !wordMonth)) {
            addKind(dateKinds, kind);
        } else if (kind == u'H' || kind == u'h') {
            // Both hour fields share one slot. Unlike in the strict reading no AM is assumed, so
            // 13 can stand for h.
            addKind(timeKinds, u'H');
        } else if (kind == u'M' || kind == u's') {
            addKind(timeKinds, kind);
        }
    }
    if (numbers.size() < dateKinds.size()) {
        // With too few numbers the year is taken to be the part left out. "3/15" under
        // "mm/dd/yyyy" gives month 3 and day 15, and buildDate adds the current year.
        std::erase(dateKinds, u'y');
    }
    if (std::find(dateKinds.begin(), dateKinds.end(), u'y') != dateKinds.end()) {
        const auto longNumber = std::find_if(numbers.begin(), numbers.end(), [](std::u16string_view n) { return n.size() > 2; });
        if (longNumber != numbers.end()) {
            const bool first = longNumber == numbers.begin();
            // A run of more than two digits is the year wherever it stands. The number and its
            // part both leave their lists, so the rest still pair up in order.
            fields.year = digitRunValue(*longNumber);
            numbers.erase(longNumber);
            std::erase(dateKinds, u'y');
            // A leading long year means year, month, day whatever the format's order.
            if (first && dateKinds.size() == 2 && !wordMonth) {
                // "2024-03-15" under "dd/mm/yyyy" thus gives month 3 and day 15; the format's
                // order would give month 15, which buildDate refuses.
                dateKinds = { u'm', u'd' };
            }
        }
    }
    std::vector<char16_t> kinds = dateKinds;
    kinds.insert(kinds.end(), timeKinds.begin(), timeKinds.end());
    // Fewer numbers than parts are accepted: "3/15/2024 10" under "m/d/yyyy HH:MM" sets the hour
    // to 10, and buildDate makes the minute 0.
    if (numbers.size() > kinds.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        assignDatePart(fields, kinds[i], digitRunValue(numbers[i]));
        if (kinds[i] == u'y') {
            fields.twoDigitYear = numbers[i].size() < 3;
        }
    }
    return fields;
}

std::optional<PdfLocalDateTime> buildDate(const DateFields& fields, const PdfLocalDateTime& now)
{
    std::int64_t year = fields.year.value_or(now.year);
    // A value with only a time falls on the current day. Once any date part is given, a missing
    // month or day becomes 1, so "Mar 2024" is 1 March 2024.
    const bool noDate = !fields.year && !fields.month && !fields.day;
    const std::int64_t month = fields.month.value_or(noDate ? now.month : 1);
    const std::int64_t day = fields.day.value_or(noDate ? now.day : 1);
    if (fields.year && fields.twoDigitYear) {
        // Two-digit years turn at 50: 49 becomes 2049 and 50 becomes 1950.
        year += year > 49 ? 1900 : 2000;
    }
    std::int64_t hour = fields.hour.value_or(0);
    const std::int64_t minute = fields.minute.value_or(0);
    const std::int64_t second = fields.second.value_or(0);
    if (fields.meridiem != Meridiem::none) {
        // With a marker the hour must be 1 to 12. Then 12 AM becomes 0, 12 PM stays 12 and 1 PM
        // becomes 13.
        if (hour < 1 || hour > 12) {
            return std::nullopt;
        }
        if (fields.meridiem == Meridiem::pm && hour < 12) {
            hour += 12;
        } else if (fields.meridiem == Meridiem::am && hour == 12) {
            hour = 0;
        }
    }
    // 32767 is the largest year that std::chrono::year can hold, so this test has to come before
    // the conversion below.
    if (year > 32767 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date { std::chrono::year { static_cast<int>(year) }, std::chrono::month { static_cast<unsigned>(month) },
        std::chrono::day { static_cast<unsigned>(day) } };
    // The calendar knows leap years: 29 February passes for 2024 and is refused for 2023.
    if (!date.ok()) {
        return std::nullopt;
    }
    return PdfLocalDateTime { static_cast<int>(year), static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour),
        static_cast<int>(minute), static_cast<int>(second) };
}

std::string zeroPadded(int value, std::size_t width)
{
    std::string digits = std::to_string(value);
    return digits.size() < width ? std::string(width - digits.size(), '0') + digits : digits;
}

} // namespace

// A strict reading can succeed and still give no valid date, for example month 13; the lenient
// reading is then tried as well. An empty or blank value gives no date.
std::optional<PdfLocalDateTime> pdfParseDate(const std::string& value, const std::string& format, const PdfLocalDateTime& now)
{
    const std::u16string units = detail::utf16Of(value);
    const std::u16string_view trimmed = detail::trimScriptWhiteSpace(units);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    const auto tokens = dateTokensOf(detail::utf16Of(format));
    if (const auto strict = readDateStrictly(trimmed, tokens)) {
        if (auto date = buildDate(*strict, now)) {
            return date;
        }
    }
    const auto lenient = readDateLeniently(trimmed, tokens);
    return lenient ? buildDate(*lenient, now) : std::nullopt;
}

std::string pdfPrintDate(const std::string& format, const PdfLocalDateTime& dateTime)
{
    const std::u16string formatUnits = detail::utf16Of(format);
    const int hour12 = dateTime.hour % 12 == 0 ? 12 : dateTime.hour % 12;
    const std::chrono::weekday weekday { std::chrono::sys_days { std::chrono::year { dateTime.year } / dateTime.month / dateTime.day } };
    // Monday first; the calendar counts Sunday as 0.
    const std::u16string_view weekdayName = kWeekdayNames[(weekday.c_encoding() + 6) % 7];
    // The clamp keeps the index inside the table even for a month outside 1 to 12.
    const std::u16string_view monthName = kMonthNames[static_cast<std::size_t>(std::clamp(dateTime.month, 1, 12) - 1)];
    std::string out;
    for (const DateToken& token : dateTokensOf(formatUnits)) {
        const std::u16string_view field = token.field;
        if (field.empty()) {
            out += detail::utf8Of(std::u16string_view(&token.literal, 1));
        } else if (field == u"yyyy") {
            out += zeroPadded(dateTime.year, 4);
        } else if (field == u"yy") {
            // The remainder of a negative year is negative in C++; adding 100 brings it back into
            // 0 to 99, so -5 prints as 95.
            out += zeroPadded(((dateTime.year % 100) + 100) % 100, 2);
        } else if (field == u"mmmm" || field == u"mmm") {
            out += detail::utf8Of(field == u"mmm" ? monthName.substr(0, 3) : monthName);
        } else if (field == u"dddd" || field == u"ddd") {
            out += detail::utf8Of(field == u"ddd" ? weekdayName.substr(0, 3) : weekdayName);
        } else if (field == u"tt" || field == u"t") {
            out += std::string(dateTime.hour < 12 ? "a" : "p") + (field == u"tt" ? "m" : "");
        } else {
            const char16_t kind = field.front();
            const int number = kind == u'm'   ? dateTime.month
                : kind == u'd'                ? dateTime.day
                : kind == u'H'                ? dateTime.hour
                : kind == u'h'                ? hour12
                : kind == u'M'                ? dateTime.minute
                                              : dateTime.second;
            // The field's length is the minimum width: month 3 prints as "3" for m and as "03" for
            // mm.
            out += zeroPadded(number, field.size());
        }
    }
    return out;
}

// One format serves both for reading and for printing, and now fills in the parts the value lacks.
// A value that cannot be read as a date is shown unchanged.
PdfFieldDisplay PdfDateFormatScript::format(const std::string& value, const PdfLocalDateTime& now) const
{
    const auto date = pdfParseDate(value, format_, now);
    return PdfFieldDisplay(date ? pdfPrintDate(format_, *date) : value);
}

} // namespace pdf
