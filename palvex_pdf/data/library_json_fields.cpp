/*
 * Reads typed fields out of JSON objects: the accessors share one lookup that folds an absent key
 * and an explicit null into the same answer, and one thrower that names the field and the type it
 * needed.
 */
#include "palvex_pdf/data/library_json_fields.h"

#include "palvex_pdf/core/errors.h"

namespace app::library_json {
namespace {

// The pointer refers into the given object, so it holds only while that object lives and stays
// unmodified.
const OrderedJson* find(const OrderedJson& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

[[noreturn]] void wrongType(const char* key, const char* expected)
{
    // Both placeholders are filled in one arg call, so a key that itself contains "%2" is left as
    // it is. For key "name" and expected "text" the message reads "name" must be text, with the
    // key in quotes.
    throw TypeError(QStringLiteral("\"%1\" must be %2").arg(QLatin1String(key), QLatin1String(expected)));
}

} // namespace

const OrderedJson& requireObject(const OrderedJson& value, const char* what)
{
    if (!value.is_object()) {
        wrongType(what, "an object");
    }
    return value;
}

QString requireString(const OrderedJson& object, const char* key)
{
    const OrderedJson* value = find(object, key);
    if (value == nullptr || !value->is_string()) {
        wrongType(key, "text");
    }
    return jsonString(*value);
}

std::optional<QString> optionalString(const OrderedJson& object, const char* key)
{
    const OrderedJson* value = find(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongType(key, "text or null");
    }
    return jsonString(*value);
}

bool optionalBool(const OrderedJson& object, const char* key, bool fallback)
{
    const OrderedJson* value = find(object, key);
    if (value == nullptr) {
        return fallback;
    }
    if (!value->is_boolean()) {
        wrongType(key, "a boolean or null");
    }
    return value->get<bool>();
}

OrderedJson stringOrNull(const std::optional<QString>& value)
{
    return value ? OrderedJson(value->toStdString()) : OrderedJson(nullptr);
}

} // namespace app::library_json
