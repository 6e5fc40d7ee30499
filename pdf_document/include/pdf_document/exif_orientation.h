#pragma once

#include "pdf_cos/cos_bytes.h"

namespace pdf {

// The orientation (tag 274) of the first image directory of EXIF's TIFF data, as it is stored in
// a JPEG's APP1 segment after "Exif\0\0", a PNG's eXIf chunk or a WebP's EXIF chunk; 1 (upright)
// when the directory has none or the data is not TIFF.
[[nodiscard]] int exifOrientation(ByteView tiff);

} // namespace pdf
