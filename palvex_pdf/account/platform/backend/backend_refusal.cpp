/*
 * Reads error bodies leniently: anything but a JSON object becomes an empty object, and a missing
 * or non-text field a null string, so callers need no error handling.
 */
#include "palvex_pdf/account/platform/backend/backend_refusal.h"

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

QString refusalText(const OrderedJson& body, const char* key)
{
    const auto found = body.find(key);
    return found != body.end() && found->is_string() ? jsonString(*found) : QString();
}

} // namespace app
