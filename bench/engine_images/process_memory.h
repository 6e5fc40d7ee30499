#pragma once

// Resident memory of this process from /proc/self/status, in MiB: now (VmRSS) and the high-water
// mark so far (VmHWM). Both programs of the comparison report the same way.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

inline double statusMiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stod(line.substr(std::strlen(field))) / 1024.0;
        }
    }
    return 0;
}

inline double residentMiB() { return statusMiB("VmRSS:"); }
inline double peakResidentMiB() { return statusMiB("VmHWM:"); }

inline std::vector<unsigned char> readWholeFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

} // namespace bench
