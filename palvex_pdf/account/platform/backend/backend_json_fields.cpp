/*
 * Reads fields from answers of uncertain shape. A body that does not parse and one that parses to
 * something else, such as [1], both become an empty object, in which textField finds nothing.
 */
#include "palvex_pdf/account/platform/backend/backend_json_fields.h"

#include "palvex_pdf/core/errors.h"

namespace app {

OrderedJson refusalBody(QByteArrayView body)
{
    try {
        OrderedJson parsed = parseStrictJson(body);
        if (parsed.is_object()) {
            return parsed;
        }
    } catch (const FormatException&) {
    }
    return OrderedJson::object();
}

QString textField(const OrderedJson& object, const char* key)
{
    const OrderedJson* member = jsonMember(object, key);
    return member != nullptr && member->is_string() ? jsonString(*member) : QString();
}

} // namespace app
