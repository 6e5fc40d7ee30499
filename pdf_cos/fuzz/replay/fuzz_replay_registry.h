#pragma once

// The table of fuzz targets the replay program can run, filled by one small generated file per
// target before main starts.

#include <cstddef>
#include <cstdint>

namespace velmora::fuzz {

using TargetFunction = int (*)(const std::uint8_t* data, std::size_t size);

bool registerTarget(const char* name, TargetFunction function);

} // namespace velmora::fuzz
