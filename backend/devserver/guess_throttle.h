#pragma once

#include <QHash>
#include <QString>

namespace backend {

// Slows guessing, one leaky bucket per key (an address, an account): each wrong guess adds one,
// the bucket drains one every `drainSeconds`, and a full bucket refuses further tries until it
// has drained below full. Right guesses cost nothing, so honest use is never slowed.
class GuessThrottle {
public:
    GuessThrottle(int capacity, int drainSeconds) : capacity_(capacity), drainMs_(drainSeconds * 1000LL) {}

    // 0 when the key may try now, else the whole seconds until it may.
    [[nodiscard]] qint64 retryAfter(const QString& key, qint64 nowMs) const;
    void recordWrong(const QString& key, qint64 nowMs);

private:
    struct Bucket {
        double level = 0;
        qint64 updatedMs = 0;
    };
    [[nodiscard]] double levelAt(const Bucket& bucket, qint64 nowMs) const;

    int capacity_;
    qint64 drainMs_;
    QHash<QString, Bucket> buckets_;
};

} // namespace backend
