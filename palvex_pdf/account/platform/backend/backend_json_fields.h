#pragma once

#include "palvex_pdf/core/strict_json.h"

#include <QByteArrayView>
#include <QString>

namespace app {

// The body of a refusal from one of the backend's services, as a JSON object; an empty object
// when the body is not one (nothing, a proxy's page, cut-off text), so that the caller falls back
// to the HTTP status.
OrderedJson refusalBody(QByteArrayView body);

// The text under `key` of an answer or message; empty when it is missing or not text.
QString textField(const OrderedJson& object, const char* key);

} // namespace app
