/*
 * Turns a file, or bytes already in memory, into an asynchronous sequence of chunks that the
 * consumer pulls one at a time.
 */
#include "palvex_pdf/data/byte_chunk_stream.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/posix_file.h"

#include <memory>

namespace app {
namespace {

// Opens on the first read, so that opening, like reading, happens off the UI thread.
QByteArray readChunk(const std::shared_ptr<UniqueFd>& file, qsizetype chunkSize, const QString& path)
{
    if (!file->valid()) {
        *file = posix::openRegularForReading(path);
    }
    QByteArray bytes(chunkSize, Qt::Uninitialized);
    bytes.truncate(posix::readFully(file->get(), bytes.data(), chunkSize, path));
    return bytes;
}

} // namespace

ByteChunkStream readFileChunks(QString path, qsizetype chunkSize)
{
    // Empty until the first readChunk fills it; the same descriptor then serves the later reads,
    // so each goes on where the last ended.
    const auto file = std::make_shared<UniqueFd>();
    for (;;) {
        QByteArray chunk = co_await runInBackground(readChunk, file, chunkSize, path);
        // No bytes means the end of the file, so an empty file yields no chunk.
        if (chunk.isEmpty()) {
            co_return;
        }
        co_yield chunk;
    }
}

ByteChunkStream singleChunk(QByteArray bytes)
{
    if (!bytes.isEmpty()) {
        co_yield bytes;
    }
}

} // namespace app
