#pragma once

#include <pdf_document/image.h>

#include <QByteArray>

class QImageReader;

namespace app {

// Whether the JPEG's EXIF orientation turns or mirrors the picture: a phone photo is stored as the
// sensor saw it and shown as the camera was held.
[[nodiscard]] bool jpegIsTurned(const QByteArray& jpeg);

// The picture a JPEG reader (automatic transform on, nothing read yet) gives, turned upright and
// encoded again at quality 95, ready to embed; its pixels and the new encoding are wiped after use.
// FormatException with the codec's message when it cannot be read or written.
[[nodiscard]] pdf::PdfEmbeddableImage uprightJpeg(QImageReader& reader);

// The picture of JPEG or PNG bytes as the user sees it: a JPEG its EXIF orientation turns comes
// upright (above), anything else as the engine's decoder takes it, with that decoder's errors.
[[nodiscard]] pdf::PdfEmbeddableImage uprightEmbeddableImage(const QByteArray& bytes);

} // namespace app
