/*
 * Packs the parts into a ZIP held in a libzip memory source, then reads that source back into a
 * SecureBytes. Each libzip failure becomes a StateError with the caller's message, and the two
 * deleters release what was open by then.
 */
#include "palvex_pdf/core/zip_package.h"

#include "palvex_pdf/core/errors.h"

#include <memory>

#include <zip.h>

namespace app {

namespace {

struct ZipArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipSourceCloser {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

// The part's bytes are only referenced here; libzip reads them when the archive is closed.
void addPackagePart(zip_t* archive, const ZipPackagePart& part, const QString& failure)
{
    zip_source_t* source = zip_source_buffer(archive, part.bytes.data(), static_cast<zip_uint64_t>(part.bytes.size()), 0);
    if (source == nullptr) {
        throw StateError(failure);
    }
    // On success the archive owns the source; on failure it is still ours to free.
    const zip_int64_t index = zip_file_add(archive, part.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw StateError(failure);
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), part.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0) {
        throw StateError(failure);
    }
}

} // namespace

SecureBytes buildZipPackage(std::span<const ZipPackagePart> parts, const QString& failure)
{
    zip_error_t error;
    zip_error_init(&error);
    const std::unique_ptr<zip_source_t, ZipSourceCloser> memory(zip_source_buffer_create(nullptr, 0, 0, &error));
    zip_error_fini(&error);
    if (!memory) {
        throw StateError(failure);
    }
    // The archive takes over one reference and drops it on closing; this second one keeps the
    // finished bytes readable afterwards.
    zip_source_keep(memory.get());
    std::unique_ptr<zip_t, ZipArchiveCloser> archive(zip_open_from_source(memory.get(), ZIP_TRUNCATE, nullptr));
    if (!archive) {
        // The failed open took no reference, so both have to go: one here, one through memory.
        zip_source_free(memory.get());
        throw StateError(failure);
    }
    for (const ZipPackagePart& part : parts) {
        addPackagePart(archive.get(), part, failure);
    }
    // A successful close frees the archive, hence the release below; after a failed one the
    // deleter discards it.
    if (zip_close(archive.get()) != 0) {
        throw StateError(failure);
    }
    (void)archive.release();

    zip_stat_t stat;
    if (zip_source_stat(memory.get(), &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 || zip_source_open(memory.get()) != 0) {
        throw StateError(failure);
    }
    SecureBytes zipped(static_cast<std::size_t>(stat.size));
    const zip_int64_t read = zip_source_read(memory.get(), zipped.data(), stat.size);
    zip_source_close(memory.get());
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
        throw StateError(failure);
    }
    return zipped;
}

} // namespace app
