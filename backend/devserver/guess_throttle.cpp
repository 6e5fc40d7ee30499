#include "guess_throttle.h"

#include <algorithm>
#include <cmath>

namespace backend {

namespace {

// Beyond this many keys the drained ones are forgotten, so guesses against random names cannot
// grow the table without bound.
constexpr qsizetype pruneAbove = 4096;

} // namespace

double GuessThrottle::levelAt(const Bucket& bucket, qint64 nowMs) const
{
    return std::max(0.0, bucket.level - static_cast<double>(nowMs - bucket.updatedMs) / static_cast<double>(drainMs_));
}

qint64 GuessThrottle::retryAfter(const QString& key, qint64 nowMs) const
{
    const auto found = buckets_.constFind(key);
    if (found == buckets_.constEnd()) {
        return 0;
    }
    const double over = levelAt(*found, nowMs) - (capacity_ - 1);
    if (over <= 0) {
        return 0;
    }
    return std::max<qint64>(1, static_cast<qint64>(std::ceil(over * static_cast<double>(drainMs_) / 1000.0)));
}

void GuessThrottle::recordWrong(const QString& key, qint64 nowMs)
{
    if (buckets_.size() > pruneAbove) {
        buckets_.removeIf([this, nowMs](const auto& entry) { return levelAt(entry.value(), nowMs) == 0; });
    }
    Bucket& bucket = buckets_[key];
    bucket.level = levelAt(bucket, nowMs) + 1;
    bucket.updatedMs = nowMs;
}

} // namespace backend
