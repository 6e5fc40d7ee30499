#include "palvex_pdf/data/library_index.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_name_rules.h"

#include <QHash>
#include <QSet>

#include <exception>

namespace app {
namespace {

constexpr int kNewestVersion = 4;
// Index files nest three levels; anything much deeper is not an index.
constexpr int kMaxJsonDepth = 16;
// Fewer bytes than any document's JSON takes: its id alone is 64 hex digits, and its two dates
// and four key names come on top.
constexpr qsizetype kMinDocumentBytes = 128;

[[noreturn]] void damaged() { throw FormatException(QStringLiteral("Índice de biblioteca dañado")); }

const OrderedJson& requireArray(const OrderedJson& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) {
        throw TypeError(QStringLiteral("\"%1\" must be an array").arg(QLatin1String(key)));
    }
    return *it;
}

// A version is read only when it is a JSON integer; 3.0 or "3" is not one.
std::optional<std::int64_t> integerVersion(const OrderedJson& root)
{
    const auto it = root.find("version");
    if (it == root.end()) {
        return std::nullopt;
    }
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
    }
    if (it->is_number_integer()) {
        return it->get<std::int64_t>();
    }
    return std::nullopt;
}

// The documents as the parse handed them over, one by one: each is turned into its record at
// once and its JSON dropped, so a large index is never held as JSON and as records together. The
// first record that cannot be read is kept and thrown where the index's checks reach the
// documents, so that the version is judged first, as when the whole text is read before.
// Room for as many records as the text can hold is taken at once (a record is far longer than
// kMinDocumentBytes): the list never grows by copying what it holds, and room it does not use is
// never touched.
struct DocumentsRead {
    QList<LibraryDocument> documents;
    std::exception_ptr failure;

    explicit DocumentsRead(qsizetype textBytes) { documents.reserve(textBytes / kMinDocumentBytes + 1); }

    void take(const OrderedJson& element)
    {
        if (failure) {
            return;
        }
        try {
            documents.append(LibraryDocument::fromJson(element));
        } catch (...) {
            failure = std::current_exception();
        }
    }
};

QList<LibraryDocument> readDocuments(const OrderedJson& root, DocumentsRead& read, int version)
{
    requireArray(root, "documents");
    if (read.failure) {
        std::rethrow_exception(read.failure);
    }
    QList<LibraryDocument> documents = std::move(read.documents);
    // The room taken for the most records the text could hold would otherwise stay with the
    // library's list, and with every copy a change makes of it.
    documents.squeeze();
    QSet<QString> ids;
    ids.reserve(documents.size());
    for (const LibraryDocument& document : documents) {
        if (!library_names::isDocumentId(document.id()) || !library_names::isDocumentId(document.contentHash()) ||
            (version != kNewestVersion && document.id() != document.contentHash())) {
            damaged();
        }
    }
    for (const LibraryDocument& document : documents) {
        if (ids.contains(document.id())) {
            damaged();
        }
        ids.insert(document.id());
    }
    return documents;
}

QList<LibraryFolder> readFolders(const OrderedJson& root)
{
    QList<LibraryFolder> folders;
    for (const OrderedJson& element : requireArray(root, "folders")) {
        folders.append(LibraryFolder::fromJson(element));
    }
    QSet<QString> ids;
    for (const LibraryFolder& folder : folders) {
        if (!library_names::isFolderId(folder.id()) || !library_names::isValidFolderName(folder.name()) || ids.contains(folder.id())) {
            damaged();
        }
        ids.insert(folder.id());
    }
    return folders;
}

// Every parent chain must end at the top level without meeting an unknown id or itself.
void checkFolderTree(const QList<LibraryFolder>& folders)
{
    QHash<QString, std::optional<QString>> parentOf;
    for (const LibraryFolder& folder : folders) {
        parentOf.insert(folder.id(), folder.parentId());
    }
    for (const LibraryFolder& folder : folders) {
        QSet<QString> seen{folder.id()};
        std::optional<QString> parent = folder.parentId();
        while (parent) {
            if (seen.contains(*parent) || !parentOf.contains(*parent)) {
                damaged();
            }
            seen.insert(*parent);
            parent = parentOf.value(*parent);
        }
    }
}

} // namespace

int LibraryIndex::versionFor(const QList<LibraryDocument>& documents)
{
    const bool hasCopy = std::any_of(documents.begin(), documents.end(), [](const LibraryDocument& d) { return d.contentHash() != d.id(); });
    return hasCopy ? 4 : 3;
}

QByteArray LibraryIndex::text(const QList<LibraryDocument>& documents, const QList<LibraryFolder>& folders)
{
    OrderedJson root = OrderedJson::object();
    root["version"] = versionFor(documents);
    OrderedJson documentArray = OrderedJson::array();
    for (const LibraryDocument& document : documents) {
        documentArray.push_back(document.toJson());
    }
    OrderedJson folderArray = OrderedJson::array();
    for (const LibraryFolder& folder : folders) {
        folderArray.push_back(folder.toJson());
    }
    root["documents"] = std::move(documentArray);
    root["folders"] = std::move(folderArray);
    return toJsonText(root);
}

LibraryIndex LibraryIndex::read(QByteArrayView text)
{
    DocumentsRead read(text.size());
    const OrderedJson root =
        parseStrictJson(text, kMaxJsonDepth, {"documents", [&read](OrderedJson&& element) { read.take(element); }});
    if (!root.is_object()) {
        throw TypeError(QStringLiteral("library index must be an object"));
    }
    const std::optional<std::int64_t> version = integerVersion(root);
    if (version && *version > kNewestVersion) {
        throw UnsupportedError(QStringLiteral("Versión de biblioteca desconocida"));
    }
    if (!version || *version < 1) {
        damaged();
    }
    LibraryIndex index;
    index.version = static_cast<int>(*version);
    index.documents = readDocuments(root, read, index.version);
    if (index.version == 1) {
        if (std::any_of(index.documents.begin(), index.documents.end(), [](const LibraryDocument& d) { return d.folderId().has_value(); })) {
            damaged();
        }
        return index;
    }
    index.folders = readFolders(root);
    checkFolderTree(index.folders);
    QSet<QString> folderIds;
    for (const LibraryFolder& folder : index.folders) {
        folderIds.insert(folder.id());
    }
    for (const LibraryDocument& document : index.documents) {
        if (document.folderId() && !folderIds.contains(*document.folderId())) {
            damaged();
        }
    }
    return index;
}

} // namespace app
