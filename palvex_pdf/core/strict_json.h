#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace app {

// Persisted JSON keeps its key order and its number kinds (2 and 2.0 differ).
using OrderedJson = nlohmann::ordered_json;

// Parses UTF-8 JSON strictly: one value, no trailing content, no duplicate keys in an object,
// valid UTF-8 only, nesting at most `maxDepth`. Throws FormatException naming the problem.
OrderedJson parseStrictJson(QByteArrayView text, int maxDepth = 128);

// Compact UTF-8 text of the value (no spaces, non-ASCII kept as UTF-8).
QByteArray toJsonText(const OrderedJson& value);
// Indented UTF-8 text (two spaces), for files people may read.
QByteArray toPrettyJsonText(const OrderedJson& value);

inline QString jsonString(const OrderedJson& value) { return QString::fromStdString(value.get<std::string>()); }

} // namespace app
