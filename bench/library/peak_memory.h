#pragma once

#include <sys/resource.h>

namespace app::bench {

// Peak resident memory of this process so far, in MiB.
inline double peakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

} // namespace app::bench
