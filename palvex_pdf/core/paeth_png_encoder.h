#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <QImage>

namespace app {

// The samples a PNG keeps of an image.
enum class PngChannels { gray, rgb, rgba };

// A PNG of 8-bit samples, every row Paeth-filtered and deflated at level 6, row by row in bands
// of about a mebibyte deflated side by side, so no second copy of the picture is held. (Choosing
// a filter per row, as general encoders do, costs more than a whole page conversion and gains
// little on page artwork and scans.) The image is read through its pixel values: any format
// serves. FormatException with `failure` when zlib fails.
[[nodiscard]] SecureBytes encodePaethPng(const QImage& image, PngChannels channels, const QString& failure);

// The channels that keep everything an image shows: gray when every pixel is an opaque gray,
// colour with alpha when any pixel is not opaque, colour otherwise.
[[nodiscard]] PngChannels pngChannelsFor(const QImage& image);

} // namespace app
