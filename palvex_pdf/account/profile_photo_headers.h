#pragma once

// The profile photo's own header readers. They run before any decoder sees the bytes and refuse
// animated images, impossible sizes and malformed structure, so that a decoder never allocates
// for a picture that is not allowed.

#include <QByteArrayView>

namespace app::detail {

enum class PhotoFormat { jpeg, png, webp };

struct PhotoHeader {
    PhotoFormat format = PhotoFormat::jpeg;
    // The TIFF data of the image's first EXIF block, a view into the bytes read; empty without.
    QByteArrayView exif;
};

// The format by its signature (JPEG, PNG or WebP, first match wins), after its structure passed
// the format's reader. FormatException with the photo's messages otherwise.
[[nodiscard]] PhotoHeader readPhotoHeader(QByteArrayView bytes);

// Width and height each 1 to 16,384 and at most 64,000,000 pixels together, else FormatException
// "Profile photo dimensions are too large.".
void checkPhotoDimensions(qint64 width, qint64 height);

} // namespace app::detail
