#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace app {

class SecureBytes;

// Persisted JSON keeps its key order and its number kinds (2 and 2.0 differ).
using OrderedJson = nlohmann::ordered_json;

// Parses UTF-8 JSON strictly: one value, no trailing content, no duplicate keys in an object,
// valid UTF-8 only, nesting at most `maxDepth`. Throws FormatException naming the problem.
OrderedJson parseStrictJson(QByteArrayView text, int maxDepth = 128);

// Takes the elements of one array member of the top-level object as they are read, so that a
// large file never holds them all as JSON at once: `onElement` receives each element in order,
// and the member stays in the result as an empty array. A member of that name that is no array
// is kept as it is. The parse is as strict as without it, and an error anywhere in the text still
// fails it, also after elements were handed over.
struct StrictJsonElements {
    const char* member;
    std::function<void(OrderedJson&& element)> onElement;
};
OrderedJson parseStrictJson(QByteArrayView text, int maxDepth, const StrictJsonElements& elements);

// Compact UTF-8 text of the value (no spaces, non-ASCII kept as UTF-8).
QByteArray toJsonText(const OrderedJson& value);
// The same compact text written straight into a buffer that wipes itself, for JSON that carries
// secrets: no copy of the text is left behind on the heap.
SecureBytes toSecureJsonText(const OrderedJson& value);
// Overwrites every string value (not the keys) with zeros, so that a parsed secret does not
// outlive its use in freed memory. The value keeps its structure with empty texts.
void wipeJsonStrings(OrderedJson& value);
// Wipes the strings of a parsed value when the scope ends, however it ends.
class JsonWipedOnExit {
public:
    explicit JsonWipedOnExit(OrderedJson& value) : value_(value) {}
    ~JsonWipedOnExit() { wipeJsonStrings(value_); }
    JsonWipedOnExit(const JsonWipedOnExit&) = delete;
    JsonWipedOnExit& operator=(const JsonWipedOnExit&) = delete;

private:
    OrderedJson& value_;
};
// How many characters (UTF-16 code units, as QString counts them) the UTF-8 text holds: a length
// limit stated in characters stays the same for text kept as bytes.
qsizetype utf16Length(QByteArrayView utf8);
// Indented UTF-8 text (two spaces), for files people may read.
QByteArray toPrettyJsonText(const OrderedJson& value);

// The member's value, or null when the value is no object or has no such key.
inline const OrderedJson* jsonMember(const OrderedJson& object, const char* key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// An integer written as one (2.0 is not), within the signed 64-bit range; nothing otherwise.
std::optional<std::int64_t> jsonInteger(const OrderedJson& value);

inline QString jsonString(const OrderedJson& value) { return QString::fromStdString(value.get<std::string>()); }

} // namespace app
