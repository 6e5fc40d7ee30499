/*
 * Converts between a count of microseconds since 1970 and ISO-8601 text, using integer calendar
 * arithmetic and asking Qt only for time zone offsets. Writing splits the count into civil fields
 * with civilFromMicros and pads them; parsing walks the text with Scanner, joins the fields
 * through daysFromCivil and subtracts the offset. The count is UTC-based whatever the flag says,
 * so local values are shifted only while they are shown or read.
 */
#include "palvex_pdf/core/date_time.h"

#include <QDateTime>
#include <QTimeZone>

#include <chrono>

namespace app {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;

// Rounds toward minus infinity, where plain division rounds toward zero: floorDiv(-1, 1000) is -1,
// not 0. With a positive divisor the remainder left for the caller is never negative, which
// instants before 1970 rely on.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d)
{
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before. For 1970-01-01 that gives y 1969, era 4, yoe 369, doy 306 and doe 135080,
    // and 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    std::int64_t year;
    int month, day, hour, minute, second, millisecond, microsecond;
};

// Inverse of daysFromCivil, plus the time of day. For -1 the day is -1 and rest is 86399999999,
// which gives 1969-12-31 23:59:59 with 999 milliseconds and 999 microseconds.
Civil civilFromMicros(std::int64_t micros)
{
    const std::int64_t days = floorDiv(micros, kMicrosPerDay);
    std::int64_t rest = micros - days * kMicrosPerDay;
    const std::int64_t z = days + 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // The corrections take out leap days before dividing by 365. On the last day of an era, doe
    // 146096, they give 145999 / 365 = 399; without them the result would be 400, a year outside
    // the era.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts from March as 0, so 10 and 11 are January and February, which fall in the next
    // civil year.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    Civil c{year, month, day, 0, 0, 0, 0, 0};
    c.hour = static_cast<int>(rest / (3600 * kMicrosPerSecond));
    rest %= 3600 * kMicrosPerSecond;
    c.minute = static_cast<int>(rest / (60 * kMicrosPerSecond));
    rest %= 60 * kMicrosPerSecond;
    c.second = static_cast<int>(rest / kMicrosPerSecond);
    rest %= kMicrosPerSecond;
    c.millisecond = static_cast<int>(rest / 1000);
    c.microsecond = static_cast<int>(rest % 1000);
    return c;
}

QString pad(std::int64_t value, int width) { return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0')); }

QString yearText(std::int64_t year)
{
    if (year >= 0 && year <= 9999) {
        return pad(year, 4);
    }
    return (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) + pad(year < 0 ? -year : year, 6);
}

// A small cursor over the text being parsed.
class Scanner {
public:
    explicit Scanner(QStringView text) : text_(text) {}
    [[nodiscard]] bool atEnd() const { return pos_ >= text_.size(); }
    [[nodiscard]] QChar peek() const { return atEnd() ? QChar() : text_[pos_]; }
    bool accept(QChar c)
    {
        if (!atEnd() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Exactly `count` ASCII digits.
    std::optional<std::int64_t> digits(int count)
    {
        // Nothing is consumed unless all the digits are there, so tryParse can try an optional
        // field and go on from the same place.
        if (pos_ + count > text_.size()) {
            return std::nullopt;
        }
        std::int64_t v = 0;
        for (int i = 0; i < count; ++i) {
            const QChar c = text_[pos_ + i];
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                return std::nullopt;
            }
            v = v * 10 + (c.unicode() - '0');
        }
        pos_ += count;
        return v;
    }
    [[nodiscard]] int digitRun() const
    {
        int n = 0;
        while (pos_ + n < text_.size() && text_[pos_ + n] >= QLatin1Char('0') && text_[pos_ + n] <= QLatin1Char('9')) {
            ++n;
        }
        return n;
    }

private:
    QStringView text_;
    qsizetype pos_ = 0;
};

} // namespace

DateTime DateTime::nowUtc()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return DateTime(std::chrono::duration_cast<std::chrono::microseconds>(now).count(), true);
}

DateTime DateTime::nowLocal() { return nowUtc().toLocal(); }

std::int64_t DateTime::millisecondsSinceEpoch() const { return floorDiv(micros_, 1000); }

int DateTime::localOffsetSeconds(std::int64_t utcMicroseconds)
{
    const QDateTime instant = QDateTime::fromMSecsSinceEpoch(floorDiv(utcMicroseconds, 1000), QTimeZone::utc());
    return QTimeZone::systemTimeZone().offsetFromUtc(instant);
}

QString DateTime::toIso8601String() const
{
    // civilFromMicros knows no zones, so the offset is added to the count first: 13:00 UTC at
    // +3600 seconds is split as 14:00. The offset is that of the instant shown, not today's.
    const std::int64_t shown = utc_ ? micros_ : micros_ + static_cast<std::int64_t>(localOffsetSeconds(micros_)) * kMicrosPerSecond;
    const Civil c = civilFromMicros(shown);
    QString text = yearText(c.year) + QLatin1Char('-') + pad(c.month, 2) + QLatin1Char('-') + pad(c.day, 2) + QLatin1Char('T') + pad(c.hour, 2) +
                   QLatin1Char(':') + pad(c.minute, 2) + QLatin1Char(':') + pad(c.second, 2) + QLatin1Char('.') + pad(c.millisecond, 3);
    if (c.microsecond != 0) {
        text += pad(c.microsecond, 3);
    }
    if (utc_) {
        text += QLatin1Char('Z');
    }
    return text;
}

std::optional<DateTime> DateTime::tryParse(QStringView text)
{
    Scanner s(text);
    // Year: four digits, or a sign and four to six digits.
    std::int64_t sign = 1;
    const bool signedYear = s.peek() == QLatin1Char('+') || s.peek() == QLatin1Char('-');
    if (s.accept(QLatin1Char('-'))) {
        sign = -1;
    } else {
        s.accept(QLatin1Char('+'));
    }
    const int yearDigits = s.digitRun();
    // Unsigned years have four digits (so "20240305" splits); signed ones four to six.
    if (yearDigits < 4 || (signedYear && yearDigits > 6)) {
        return std::nullopt;
    }
    // A signed year takes its whole digit run, so only a dash can end it: "+2024-03-05" is read,
    // while "+20240305" was refused above for its eight digits.
    auto year = s.digits(signedYear ? yearDigits : 4);
    if (!year) {
        return std::nullopt;
    }
    const bool dashed = s.accept(QLatin1Char('-'));
    auto month = s.digits(2);
    if (!month || (dashed && !s.accept(QLatin1Char('-')))) {
        return std::nullopt;
    }
    auto day = s.digits(2);
    if (!day) {
        return std::nullopt;
    }
    std::int64_t hour = 0, minute = 0, second = 0, fraction = 0;
    std::optional<std::int64_t> offsetSeconds;
    if (s.accept(QLatin1Char('T')) || s.accept(QLatin1Char(' '))) {
        auto h = s.digits(2);
        if (!h) {
            return std::nullopt;
        }
        hour = *h;
        // Minutes and seconds may be missing, as in "T14", but a colon must have digits after it.
        const bool colon = s.accept(QLatin1Char(':'));
        if (auto m = s.digits(2)) {
            minute = *m;
            const bool colon2 = s.accept(QLatin1Char(':'));
            if (auto sec = s.digits(2)) {
                second = *sec;
                if (s.accept(QLatin1Char('.')) || s.accept(QLatin1Char(','))) {
                    const int n = s.digitRun();
                    if (n == 0) {
                        return std::nullopt;
                    }
                    // n is at least 1 here, so the value is present. For ",5" the loop multiplies
                    // five times and gives 500000 microseconds.
                    auto all = s.digits(std::min(n, 6));
                    fraction = *all;
                    for (int i = n; i < 6; ++i) {
                        fraction *= 10;
                    }
                    if (n > 6) {
                        (void)s.digits(n - 6);
                    }
                }
            } else if (colon2) {
                return std::nullopt;
            }
        } else if (colon) {
            return std::nullopt;
        }
        s.accept(QLatin1Char(' '));
        if (s.accept(QLatin1Char('Z')) || s.accept(QLatin1Char('z'))) {
            offsetSeconds = 0;
        } else if (s.peek() == QLatin1Char('+') || s.peek() == QLatin1Char('-')) {
            const std::int64_t offSign = s.accept(QLatin1Char('-')) ? -1 : (s.accept(QLatin1Char('+')), 1);
            auto oh = s.digits(2);
            if (!oh) {
                return std::nullopt;
            }
            s.accept(QLatin1Char(':'));
            std::int64_t om = 0;
            if (s.digitRun() >= 2) {
                om = *s.digits(2);
            }
            offsetSeconds = offSign * (*oh * 3600 + om * 60);
        }
    }
    // Leftover text refuses the whole input. That includes a zone after a bare date, such as
    // "2024-03-05Z", since zones are read only after a time.
    if (!s.atEnd()) {
        return std::nullopt;
    }
    // Month lengths are not checked: the day and an hour of 24 carry over in the sums below, so
    // 2024-02-30 becomes March 1 and 24:00 the next midnight.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || hour > 24 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    const std::int64_t days = daysFromCivil(sign * *year, *month, 1) + (*day - 1);
    const std::int64_t civil = days * kMicrosPerDay + ((hour * 60 + minute) * 60 + second) * kMicrosPerSecond + fraction;
    if (offsetSeconds) {
        return DateTime(civil - *offsetSeconds * kMicrosPerSecond, true);
    }
    // Local wall time: find the instant whose local offset maps back to it.
    std::int64_t guess = civil - static_cast<std::int64_t>(localOffsetSeconds(civil)) * kMicrosPerSecond;
    // The first offset was looked up as if the wall time were UTC, which can fall on the wrong
    // side of a clock change. Say the offset goes from +1 to +2 hours at 01:00 UTC: wall time
    // 01:30 first finds +2 and guesses 23:30 of the day before, then finds +1 there and settles on
    // 00:30.
    guess = civil - static_cast<std::int64_t>(localOffsetSeconds(guess)) * kMicrosPerSecond;
    return DateTime(guess, false);
}

} // namespace app
