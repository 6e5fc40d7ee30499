#pragma once

#include <pdf_cos/cos_bytes.h>
#include <pdf_cos/cos_incremental_updater.h>

#include <QString>

#include <functional>
#include <memory>

namespace pdf {
class CosSparseSource;
class PdfDocument;
}

// The steps that the page operations and the annotation manager share around their work: the
// output path tested for blankness and for anything already there, the source read whole and
// opened with at least one page, and the result published as a new file. Their messages are the
// English texts those callers promise.
namespace app::operation_frame {

inline constexpr char16_t outputExistsMessage[] = u"Output already exists; choose a new path";

// Nothing left after trimming white space at both ends.
[[nodiscard]] bool isBlank(const QString& text);

// ArgumentError("outputPath", "must not be empty") for a blank path.
void requireOutputPath(const QString& outputPath);
// FileSystemException (EEXIST) when anything at all is at the path, a dangling link included.
void requireNewDestination(const QString& outputPath);
// All bytes of the file at the path, unchecked, held by the returned bytes for as long as anything
// parsed from them lives.
[[nodiscard]] pdf::CosBytes readWholeFile(const QString& path);
// The whole source file, held by the returned bytes for as long as anything parsed from it lives.
// ArgumentError("sourcePath") for a blank path, FileSystemException "PDF source not found" when no
// regular file is reachable there.
[[nodiscard]] pdf::CosBytes readSourcePdf(const QString& sourcePath);
// The source file opened for reading on demand (pdf::CosSparseSource): only what the work reads
// takes memory. The same checks as readSourcePdf; a read that finds the file changed since it was
// opened fails with FileSystemException "PDF source changed while it was read" (EIO).
[[nodiscard]] std::shared_ptr<pdf::CosSparseSource> openSourcePdf(const QString& sourcePath);
// FormatException "PDF has no pages" for a document whose page tree has no leaves.
[[nodiscard]] std::shared_ptr<pdf::PdfDocument> openWithPages(const pdf::CosBytes& bytes);
[[nodiscard]] std::shared_ptr<pdf::PdfDocument> openWithPages(const std::shared_ptr<pdf::CosSparseSource>& source);
// Publishes through a partial file created exclusively (PdfOutputFile) and returns the path.
QString saveNewFile(const QString& outputPath, const pdf::Bytes& bytes);
// Publishes what `write` hands to its sink, written straight into the partial file; `check`, when
// given, then reads the finished partial file, mapped (a large result is never held whole in
// memory), and may throw to abandon it before it is renamed into place. A destination taken
// meanwhile fails with `existsMessage`.
QString saveNewFileStreamed(const QString& outputPath, const std::function<void(const pdf::CosByteSink&)>& write,
                            const std::function<void(const pdf::CosBytes&)>& check,
                            const QString& existsMessage = QString::fromUtf16(outputExistsMessage));

} // namespace app::operation_frame
