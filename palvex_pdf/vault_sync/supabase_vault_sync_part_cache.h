#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <deque>

namespace app::detail {

// Parts a run has downloaded, kept so that rebuilding a descriptor's objects after its manifest
// does not fetch the manifest's parts again: small parts only, a bounded total, oldest out first.
class VaultSyncPartCache {
public:
    static constexpr std::int64_t maximumPartBytes = 4194304;
    static constexpr std::int64_t maximumTotalBytes = 12582912;

    [[nodiscard]] const QByteArray* find(const QString& hash) const
    {
        const auto it = parts_.constFind(hash);
        return it == parts_.cend() ? nullptr : &*it;
    }

    void offer(const QString& hash, const QByteArray& bytes)
    {
        if (bytes.size() > maximumPartBytes || parts_.contains(hash)) {
            return;
        }
        while (!order_.empty() && total_ + bytes.size() > maximumTotalBytes) {
            total_ -= parts_.take(order_.front()).size();
            order_.pop_front();
        }
        parts_.insert(hash, bytes);
        order_.push_back(hash);
        total_ += bytes.size();
    }

    void clear()
    {
        parts_.clear();
        order_.clear();
        total_ = 0;
    }

    [[nodiscard]] std::int64_t totalBytes() const { return total_; }
    [[nodiscard]] qsizetype count() const { return parts_.size(); }

private:
    QHash<QString, QByteArray> parts_;
    std::deque<QString> order_;
    std::int64_t total_ = 0;
};

} // namespace app::detail
