#include "palvex_pdf/data/byte_chunk_stream.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_file_work.h"

#include <QFile>

#include <memory>

namespace app {
namespace {

QByteArray readChunk(const std::shared_ptr<QFile>& file, qsizetype chunkSize)
{
    QByteArray bytes = file->read(chunkSize);
    if (bytes.isEmpty() && file->error() != QFileDevice::NoError) {
        throw FileSystemException(QStringLiteral("read failed: ") + file->errorString(), file->fileName());
    }
    return bytes;
}

} // namespace

ByteChunkStream readFileChunks(QString path, qsizetype chunkSize)
{
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        throw FileSystemException(QStringLiteral("open failed: ") + file->errorString(), path);
    }
    for (;;) {
        QByteArray chunk = co_await LibraryFileWork::inBackground(readChunk, file, chunkSize);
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
