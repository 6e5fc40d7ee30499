#include "conversion/valid_pdf.h"

#include <palvex_pdf/core/unique_fd.h>

#include <pdf_cos/cos_document.h>

#include <QFile>

#include <cstring>
#include <fcntl.h>
#include <cerrno>
#include <optional>
#include <unistd.h>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

namespace host {
namespace {

// Page trees deeper or larger than this are not looked through further.
constexpr int maxTreeDepth = 64;
constexpr int maxTreeNodes = 100000;

// The whole file read into memory: a mapping would turn a file cut short meanwhile by another
// program into a crash.
std::optional<pdf::Bytes> readWhole(int fd, std::size_t size)
{
    pdf::Bytes bytes(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes.data() + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

// Whether the page tree reaches at least one page: a depth-first walk with an explicit stack,
// bounded in depth and size, that never visits a node twice.
bool hasPage(pdf::CosDocument& document)
{
    const auto pages = pdf::cosCast<pdf::CosDictionary>(document.resolve(document.catalog()->get("Pages")));
    if (!pages) {
        return false;
    }
    std::vector<std::pair<std::shared_ptr<pdf::CosDictionary>, int>> stack{{pages, 0}};
    std::unordered_set<const pdf::CosObject*> seen;
    while (!stack.empty() && std::ssize(seen) < maxTreeNodes) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (!seen.insert(node.get()).second) {
            continue;
        }
        if (node->typeName() == "Page") {
            return true;
        }
        const auto kids = pdf::cosCast<pdf::CosArray>(document.resolve(node->get("Kids")));
        if (!kids || depth >= maxTreeDepth) {
            continue;
        }
        for (const auto& kid : *kids) {
            if (auto child = pdf::cosCast<pdf::CosDictionary>(document.resolve(kid))) {
                stack.emplace_back(std::move(child), depth + 1);
            }
        }
    }
    return false;
}

} // namespace

bool validPdf(const QString& path)
{
    const app::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 5) {
        return false;
    }
    auto bytes = readWhole(fd.get(), static_cast<std::size_t>(st.st_size));
    if (!bytes || std::memcmp(bytes->data(), "%PDF-", 5) != 0) {
        return false;
    }
    try {
        const auto document = pdf::CosDocument::open(std::move(*bytes));
        return hasPage(*document);
    } catch (const std::exception&) {
        // Damaged beyond repair, locked by a password, or an encryption the engine does not read.
        return false;
    }
}

} // namespace host
