#pragma once

#include <QHash>
#include <QString>

#include <vector>

namespace app::detail {

// Records by id in the order their ids first entered the map: a replaced record keeps its
// place, a new one goes last. The manifest lists its entries in this order, so the order is part
// of the format. `Key` names the member that identifies a record.
template <typename Record, auto Key = &Record::id> class RecordMap {
public:
    [[nodiscard]] const Record* find(const QString& id) const
    {
        const auto it = index_.constFind(id);
        return it == index_.cend() ? nullptr : &records_[static_cast<std::size_t>(*it)];
    }
    [[nodiscard]] bool contains(const QString& id) const { return index_.contains(id); }

    void put(Record record)
    {
        const auto it = index_.constFind(record.*Key);
        if (it != index_.cend()) {
            records_[static_cast<std::size_t>(*it)] = std::move(record);
            return;
        }
        index_.insert(record.*Key, static_cast<qsizetype>(records_.size()));
        records_.push_back(std::move(record));
    }

    [[nodiscard]] auto begin() const { return records_.begin(); }
    [[nodiscard]] auto end() const { return records_.end(); }
    [[nodiscard]] std::size_t size() const { return records_.size(); }
    [[nodiscard]] bool empty() const { return records_.empty(); }

    friend bool operator==(const RecordMap& a, const RecordMap& b) { return a.records_ == b.records_; }

private:
    std::vector<Record> records_;
    QHash<QString, qsizetype> index_;
};

} // namespace app::detail
