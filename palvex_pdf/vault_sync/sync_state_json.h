#pragma once

#include "palvex_pdf/core/strict_json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <set>

// The pieces both vault synchronisations build their state files from: a bounded read, a
// version-1 JSON object, required texts and sorted sets of SHA-256 hex names. Every malformed
// piece is a FormatException, which each state maps to its own "damaged" text.
namespace app::detail::sync_state_json {

// The file's first `limit` + 1 bytes (so that an oversized file shows as such), or none when
// there is no file. Blocking: run it on a worker. FileSystemException when it cannot be read.
std::optional<QByteArray> readBounded(const QString& path, qsizetype limit);

// The JSON of a file of at most `limit` bytes.
OrderedJson parseBounded(QByteArrayView bytes, qsizetype limit);
// Passes only an object whose "version" is the integer 1.
void requireVersion1(const OrderedJson& json);
// The JSON object of a file of at most `limit` bytes whose "version" is the integer 1.
OrderedJson parseVersion1(QByteArrayView bytes, qsizetype limit);

QString requiredText(const OrderedJson& object, const char* key);

// A list of at most `maximum` lower-case SHA-256 hex strings, as a sorted set.
std::set<QString> hashSet(const OrderedJson& array, std::size_t maximum);
// The member `key`, which must be such a list.
std::set<QString> requiredHashSet(const OrderedJson& object, const char* key, std::size_t maximum);
[[nodiscard]] bool isHash(const OrderedJson& value);
// The set as a JSON list in its (code-unit) order.
OrderedJson hashArray(const std::set<QString>& hashes);

} // namespace app::detail::sync_state_json
