#pragma once

#include <QString>
#include <QStringView>

#include <compare>
#include <cstdint>
#include <optional>

namespace app {

// An instant with microsecond precision that remembers whether it is meant as UTC or as local
// time. QDateTime stops at milliseconds, and the persisted formats carry microseconds.
class DateTime {
public:
    DateTime() = default;
    static DateTime fromMicrosecondsSinceEpoch(std::int64_t microseconds, bool isUtc = false) { return DateTime(microseconds, isUtc); }
    static DateTime nowUtc();
    static DateTime nowLocal();

    [[nodiscard]] std::int64_t microsecondsSinceEpoch() const { return micros_; }
    [[nodiscard]] std::int64_t millisecondsSinceEpoch() const;
    [[nodiscard]] bool isUtc() const { return utc_; }
    [[nodiscard]] DateTime toUtc() const { return DateTime(micros_, true); }
    [[nodiscard]] DateTime toLocal() const { return DateTime(micros_, false); }

    // "2024-03-05T14:07:09.120" for local values, "2024-03-05T14:07:09.120456Z" for UTC ones:
    // three millisecond digits always, three more only when the microseconds are not zero; the
    // year has four digits, or a sign and six digits outside 0–9999.
    [[nodiscard]] QString toIso8601String() const;

    // Reads ISO-8601 date-times ("2024-03-05", "20240305T140709", "2024-03-05 14:07:09,5+01:00").
    // A "Z" or a numeric offset gives a UTC value, none a local value. Fractions beyond six
    // digits are cut. Returns nothing for text that is not a date-time.
    static std::optional<DateTime> tryParse(QStringView text);

    // Ordering and equality of instants, whatever the zone flag.
    [[nodiscard]] std::strong_ordering compareTo(const DateTime& other) const { return micros_ <=> other.micros_; }
    [[nodiscard]] bool isAtSameMomentAs(const DateTime& other) const { return micros_ == other.micros_; }
    // Same instant and same zone flag.
    friend bool operator==(const DateTime&, const DateTime&) = default;

    // The offset of local time from UTC at an instant, in seconds (system time zone).
    static int localOffsetSeconds(std::int64_t utcMicroseconds);

private:
    DateTime(std::int64_t micros, bool utc) : micros_(micros), utc_(utc) {}

    std::int64_t micros_ = 0;
    bool utc_ = false;
};

} // namespace app
