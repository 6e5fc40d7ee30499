/*
 * Reads and checks the building blocks of a version-1 state file, and writes hash sets back. The
 * usual path is readBounded, then parseVersion1, then one required... call per member, with every
 * rejection going through malformedState. Size and count limits are tested before the costlier
 * work they guard.
 */
#include "palvex_pdf/vault_sync/sync_state_json.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/data/library_name_rules.h"

namespace app::detail::sync_state_json {
namespace {

[[noreturn]] void malformedState(const char* what) { throw FormatException(QStringLiteral("Invalid sync state: %1.").arg(QLatin1String(what))); }

} // namespace

std::optional<QByteArray> readBounded(const QString& path, qsizetype limit)
{
    // A missing file is a normal first run and must stay distinct from a failed read, which
    // throws.
    if (!posix::exists(path)) {
        return std::nullopt;
    }
    // With a limit of 1048576, a larger file yields 1048577 bytes, which parseBounded then rejects
    // instead of parsing a cut-off text.
    return posix::readPrefix(path, limit + 1);
}

OrderedJson parseBounded(QByteArrayView bytes, qsizetype limit)
{
    if (bytes.size() > limit) {
        malformedState("size");
    }
    return parseStrictJson(bytes);
}

void requireVersion1(const OrderedJson& json)
{
    const OrderedJson* version = jsonMember(json, "version");
    // The type is tested before the value is fetched, so a version written as the text "1" is
    // malformed too.
    if (version == nullptr || !version->is_number_integer() || version->get<std::int64_t>() != 1) {
        malformedState("version");
    }
}

OrderedJson parseVersion1(QByteArrayView bytes, qsizetype limit)
{
    OrderedJson json = parseBounded(bytes, limit);
    requireVersion1(json);
    return json;
}

QString requiredText(const OrderedJson& object, const char* key)
{
    const OrderedJson* value = jsonMember(object, key);
    if (value == nullptr || !value->is_string()) {
        malformedState(key);
    }
    return jsonString(*value);
}

// Upper-case digits are refused, so one hash has one spelling and set lookups can compare plain
// strings.
bool isHash(const OrderedJson& value) { return value.is_string() && library_names::isLowerHex(jsonString(value), 64); }

std::set<QString> hashSet(const OrderedJson& array, std::size_t maximum)
{
    // The limit counts list entries before duplicates merge: with a maximum of 2, three equal
    // hashes are still rejected.
    if (!array.is_array() || array.size() > maximum) {
        malformedState("hash list");
    }
    std::set<QString> hashes;
    for (const OrderedJson& item : array) {
        if (!isHash(item)) {
            malformedState("hash");
        }
        hashes.insert(jsonString(item));
    }
    return hashes;
}

std::set<QString> requiredHashSet(const OrderedJson& object, const char* key, std::size_t maximum)
{
    const OrderedJson* value = jsonMember(object, key);
    // A missing member is an error here; callers with an optional list look it up themselves and
    // call hashSet directly.
    if (value == nullptr) {
        malformedState(key);
    }
    return hashSet(*value, maximum);
}

OrderedJson hashArray(const std::set<QString>& hashes)
{
    OrderedJson array = OrderedJson::array();
    // The set iterates in sorted order, so equal sets produce equal text whatever order they were
    // filled in.
    for (const QString& hash : hashes) {
        array.push_back(hash.toStdString());
    }
    return array;
}

} // namespace app::detail::sync_state_json
