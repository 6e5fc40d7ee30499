/*
 * Turns a folder record into a JSON object and back; an object without id or name is refused,
 * whereas the parent may be absent.
 */
#include "palvex_pdf/data/library_folder.h"

#include "palvex_pdf/data/library_json_fields.h"

namespace app {

OrderedJson LibraryFolder::toJson() const
{
    OrderedJson json = OrderedJson::object();
    // The order of these assignments is the key order in the text.
    json["id"] = id_.toStdString();
    json["name"] = name_.toStdString();
    json["parentId"] = library_json::stringOrNull(parentId_);
    return json;
}

LibraryFolder LibraryFolder::fromJson(const OrderedJson& json)
{
    library_json::requireObject(json, "folder");
    return LibraryFolder(library_json::requireString(json, "id"), library_json::requireString(json, "name"),
                         library_json::optionalString(json, "parentId"));
}

} // namespace app
