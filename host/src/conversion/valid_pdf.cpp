#include "conversion/valid_pdf.h"

#include <palvex_pdf/core/unique_fd.h>

#include <pdf_document/pdf_document.h>

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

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
        return pdf::PdfDocument::open(std::move(*bytes))->pageCount() >= 1;
    } catch (const std::exception&) {
        // Damaged beyond repair, locked by a password, or an encryption the engine does not read.
        return false;
    }
}

} // namespace host
