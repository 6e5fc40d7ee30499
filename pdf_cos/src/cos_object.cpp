/*
 * Implements the in-memory PDF object types: text forms, equality, shared instances, dictionary
 * lookup and number formatting. Text output starts in toString() and alternates between
 * appendText, which handles one value, and appendContainerText, which goes one level deeper for
 * children. Dictionary calls go through find(), which scans small dictionaries and hashes larger
 * ones. Entries stay in insertion order, and the lazily built index stores positions in that
 * vector, so code that moves entries must also drop the index.
 */
#include "pdf_cos/cos_object.h"

#include "pdf_cos/cos_exceptions.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace pdf {
namespace {

// Dictionaries up to this size are searched linearly; it beats hashing for the typical handful.
constexpr std::size_t kIndexThreshold = 12;
// Text forms stop descending here: in-memory containers may even contain themselves.
constexpr int kMaxTextDepth = 32;

void appendText(std::string& out, const CosObject& object, int depth);

void appendContainerText(std::string& out, const CosObject& object, int depth)
{
    // The outermost container has depth 0, so levels 0 to 31 are written out and a container at
    // depth 32 becomes "...". This is what ends the recursion when an array holds itself.
    if (depth >= kMaxTextDepth) {
        out += "...";
        return;
    }
    if (const auto* array = object.as<CosArray>()) {
        out += '[';
        bool first = true;
        for (const auto& item : *array) {
            if (!first) {
                out += ' ';
            }
            first = false;
            // A null pointer adds no text but its separator is already written, so an array of 1,
            // null pointer, 2 prints as "[1  2]" with two spaces. A CosNull object prints "null"
            // instead.
            if (item) {
                appendText(out, *item, depth + 1);
            }
        }
        out += ']';
        return;
    }
    // Callers pass an array or a dictionary, so what is not an array can be converted without a
    // test.
    const auto& dictionary = object.to<CosDictionary>();
    out += "<< ";
    bool first = true;
    for (const auto& entry : dictionary) {
        if (!first) {
            out += ' ';
        }
        first = false;
        out += '/';
        out += entry.key;
        out += ' ';
        if (entry.value) {
            appendText(out, *entry.value, depth + 1);
        }
    }
    out += " >>";
}

// Writes one value and hands containers on at the same depth; the depth grows when a container
// visits its children. String text goes between the parentheses unescaped, so the result cannot in
// general be parsed back.
void appendText(std::string& out, const CosObject& object, int depth)
{
    switch (object.kind()) {
    case CosKind::null:
        out += "null";
        return;
    case CosKind::boolean:
        out += object.to<CosBoolean>().value() ? "true" : "false";
        return;
    case CosKind::integer:
        out += std::to_string(object.to<CosInteger>().value());
        return;
    case CosKind::real:
        out += shortestRealText(object.to<CosReal>().value());
        return;
    case CosKind::string:
        out += '(';
        out += object.to<CosString>().text();
        out += ')';
        return;
    case CosKind::name:
        out += '/';
        out += object.to<CosName>().value();
        return;
    case CosKind::array:
    case CosKind::dictionary:
        appendContainerText(out, object, depth);
        return;
    case CosKind::stream: {
        const auto& stream = object.to<CosStream>();
        out += "stream(" + std::to_string(stream.data().size()) + " bytes) ";
        // The CosStream constructor replaces a missing dictionary with an empty one, which is why
        // the pointer is dereferenced without a check. The payload appears as a byte count only.
        appendContainerText(out, *stream.dictionary(), depth);
        return;
    }
    // A reference is printed as "5 0 R" and not followed, so cycles that run through references
    // cannot cause recursion here.
    case CosKind::reference: {
        const auto& reference = object.to<CosReference>();
        out += std::to_string(reference.objectNumber()) + " " + std::to_string(reference.generation()) + " R";
        return;
    }
    }
}

} // namespace

// Scalars compare by value within one kind, so integer 1 and real 1.0 differ. Arrays, dictionaries
// and streams are equal only to themselves: two arrays with the same items give false, and no
// recursion is needed.
bool CosObject::equals(const CosObject& other) const
{
    if (this == &other) {
        // Identity: NaN is the one value that is not equal to itself.
        return !(kind_ == CosKind::real && std::isnan(to<CosReal>().value()));
    }
    if (kind_ != other.kind_) {
        return false;
    }
    switch (kind_) {
    case CosKind::null:
        return true;
    case CosKind::boolean:
        return to<CosBoolean>().value() == other.to<CosBoolean>().value();
    case CosKind::integer:
        return to<CosInteger>().value() == other.to<CosInteger>().value();
    case CosKind::real:
        return to<CosReal>().value() == other.to<CosReal>().value();
    case CosKind::string:
        return to<CosString>().bytes() == other.to<CosString>().bytes();
    case CosKind::name:
        return to<CosName>().value() == other.to<CosName>().value();
    case CosKind::reference:
        return to<CosReference>() == other.to<CosReference>();
    case CosKind::array:
    case CosKind::dictionary:
    case CosKind::stream:
        return false;
    }
    return false;
}

std::string CosObject::toString() const
{
    std::string out;
    appendText(out, *this, 0);
    return out;
}

bool cosEquals(const CosObjectPtr& a, const CosObjectPtr& b)
{
    // Two null pointers are equal, and a null pointer differs from every object, including
    // CosNull.
    if (!a || !b) {
        return !a && !b;
    }
    return a->equals(*b);
}

const std::shared_ptr<CosNull>& CosNull::instance()
{
    static const auto shared = std::make_shared<CosNull>(Key{});
    return shared;
}

const std::shared_ptr<CosBoolean>& CosBoolean::of(bool value)
{
    static const auto trueValue = std::make_shared<CosBoolean>(true);
    static const auto falseValue = std::make_shared<CosBoolean>(false);
    return value ? trueValue : falseValue;
}

// Values from -1 to 256 come from a shared table of 258 objects, where -1 sits at index 0 and 256
// at index 257. Others get a new object per call, so compare with equals() rather than by pointer.
std::shared_ptr<CosInteger> CosInteger::small(std::int64_t value)
{
    constexpr std::int64_t first = -1;
    constexpr std::int64_t last = 256;
    static const auto table = [] {
        std::array<std::shared_ptr<CosInteger>, last - first + 1> instances;
        for (std::int64_t v = first; v <= last; ++v) {
            instances[static_cast<std::size_t>(v - first)] = std::make_shared<CosInteger>(v);
        }
        return instances;
    }();
    if (value >= first && value <= last) {
        return table[static_cast<std::size_t>(value - first)];
    }
    return std::make_shared<CosInteger>(value);
}

std::string CosString::text() const { return decodePdfText(bytes_); }

std::shared_ptr<CosString> CosString::fromText(std::string_view utf8)
{
    return std::make_shared<CosString>(encodePdfText(utf8), false);
}

// Throws for an index at or past the end, so an empty array rejects every index. The returned
// reference points into the array's storage and can dangle once the array changes.
const CosObjectPtr& CosArray::at(std::size_t index) const
{
    if (index >= items_.size()) {
        throw RangeError::index(static_cast<std::int64_t>(index), static_cast<std::int64_t>(items_.size()));
    }
    return items_[index];
}

CosDictionary::CosDictionary(std::vector<CosDictionaryEntry> entries) : CosObject(staticKind)
{
    // Going through set() keeps keys unique: for a repeated key the last value wins, at the
    // position of the first occurrence.
    entries_.reserve(entries.size());
    for (auto& entry : entries) {
        set(std::move(entry.key), std::move(entry.value));
    }
}

// Returns the entry's position or npos. Although const, a lookup in a dictionary of more than 12
// entries may build the index, so it is not a pure read.
std::size_t CosDictionary::find(std::string_view key) const
{
    if (entries_.size() <= kIndexThreshold) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].key == key) {
                return i;
            }
        }
        return npos;
    }
    // Built on the first lookup that sees 13 or more entries, then kept up to date by set().
    if (!index_) {
        index_ = std::make_unique<std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>>>();
        index_->reserve(entries_.size() * 2);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            index_->emplace(entries_[i].key, i);
        }
    }
    const auto found = index_->find(key);
    return found == index_->end() ? npos : found->second;
}

// Returns null for an absent key and also for a key stored with a null pointer; find() tells the
// two apart.
CosObjectPtr CosDictionary::get(std::string_view key) const
{
    const std::size_t position = find(key);
    return position == npos ? nullptr : entries_[position].value;
}

void CosDictionary::set(std::string key, CosObjectPtr value)
{
    const std::size_t position = find(key);
    if (position != npos) {
        entries_[position].value = std::move(value);
        return;
    }
    // The new entry's position is the size before the push, and the key must be copied into the
    // index before it is moved below. Without an index nothing is needed, since a later find()
    // builds it from all entries.
    if (index_) {
        index_->emplace(key, entries_.size());
    }
    entries_.push_back({std::move(key), std::move(value)});
}

bool CosDictionary::remove(std::string_view key)
{
    const std::size_t position = find(key);
    if (position == npos) {
        return false;
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    // Erasing shifts every later entry down by one, which makes the stored positions stale. The
    // next find() rebuilds the index if the dictionary is still large enough.
    index_.reset();
    return true;
}

void CosDictionary::clear()
{
    entries_.clear();
    index_.reset();
}

std::optional<std::string> CosDictionary::typeName() const
{
    if (const auto type = getAs<CosName>("Type")) {
        return type->value();
    }
    return std::nullopt;
}

std::size_t CosReference::hash() const
{
    const std::size_t first = std::hash<std::int64_t>{}(objectNumber_);
    const std::size_t second = std::hash<std::int64_t>{}(generation_);
    // The shifts treat the two halves differently, so swapping object number and generation
    // generally gives another hash.
    return first ^ (second + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}

CosStream::CosStream(std::shared_ptr<CosDictionary> dictionary, CosBytes data)
    : CosObject(staticKind), dictionary_(dictionary ? std::move(dictionary) : std::make_shared<CosDictionary>()),
      data_(std::move(data))
{
}

std::string CosIndirectObject::toString() const
{
    return std::to_string(objectNumber) + " " + std::to_string(generation) + " obj " +
        (object ? object->toString() : std::string("null"));
}

// Formats a real without an exponent, always with a point for finite values: the digits and the
// exponent are taken apart and the point is placed again. Zero gives "0.0" and negative zero
// "-0.0".
std::string shortestRealText(double value)
{
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    // The shortest round-trip digits come from the scientific form; fixed notation would print the
    // exact binary value of large numbers instead (1e23 as 99999999999999991611392).
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    const std::string_view scientific(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
    const std::size_t exponentAt = scientific.find('e');
    std::string digits;
    // Drops the sign and the point, so -1.2345e+02 leaves "12345"; the sign is put back from
    // signbit.
    for (const char c : scientific.substr(0, exponentAt)) {
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    int exponent = 0;
    const std::string_view exponentText = scientific.substr(exponentAt + 1);
    // from_chars accepts a minus sign but not a plus sign, so a leading '+' is skipped.
    std::from_chars(exponentText.data() + (exponentText[0] == '+' ? 1 : 0), exponentText.data() + exponentText.size(), exponent);
    const int before = exponent + 1; // digits before the point
    std::string text = std::signbit(value) ? "-" : "";
    // 0.05 is 5e-02, so before is -1 and one zero goes between "0." and "5". 1e23 has one digit
    // and before 24, so 23 zeros and ".0" follow. 123.45 has digits "12345" and before 3, so the
    // point falls after "123".
    if (before < 1) {
        text += "0." + std::string(static_cast<std::size_t>(-before), '0') + digits;
    } else if (static_cast<std::size_t>(before) >= digits.size()) {
        text += digits + std::string(static_cast<std::size_t>(before) - digits.size(), '0') + ".0";
    } else {
        text += digits.substr(0, static_cast<std::size_t>(before)) + "." + digits.substr(static_cast<std::size_t>(before));
    }
    return text;
}

} // namespace pdf
