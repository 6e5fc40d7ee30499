#pragma once

#include "scanner/scan_band.h"

#include <sane/sane.h>

namespace host {

// A SANE frame's parameters as band geometry. 1-bit grey is (1, 1, 1), 8-bit grey (1, 8, 8),
// 8-bit colour (3, 24, 8) of the RGB data type; 16-bit frames keep their true geometry, and each
// frame of a three-pass scan is reported as (3, 8, 8): pages are made of neither. An unknown
// number of lines (a hand scanner) gives a height of -1.
[[nodiscard]] RasterInfo saneBandGeometry(const SANE_Parameters& parameters);

// SANE line art stores black as 1 where a page's 1-bit grey stores white as 1: its bands are
// inverted before they leave the device layer.
[[nodiscard]] bool saneBandNeedsInversion(const SANE_Parameters& parameters);

} // namespace host
