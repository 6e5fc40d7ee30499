#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroAsyncGenerator>

namespace app {

// A PDF handed to the library as a sequence of byte chunks, so that no import holds a whole file
// in memory.
using ByteChunkStream = QCoro::AsyncGenerator<QByteArray>;

// The file's content in chunks of at most `chunkSize` bytes, each read in a worker thread.
// Throws FileSystemException when the file cannot be opened or read.
ByteChunkStream readFileChunks(QString path, qsizetype chunkSize = 1 << 20);
// Bytes already in memory, as one chunk.
ByteChunkStream singleChunk(QByteArray bytes);

} // namespace app
