#pragma once

// Values over ranges of integer keys where a later assignment replaces what it overlaps. Font
// tables state ranges (a W entry "0 4294967295 500", a bfrange of 65,536 codes): kept as ranges,
// they cost what the table's text costs, not what its ranges span.

#include <iterator>
#include <map>
#include <optional>

namespace pdf::detail {

template <class Key, class Value> class IntervalMap {
public:
    struct Segment {
        Key first;
        Key last;
        const Value* value;
    };

    // Keys first..last (inclusive, first <= last) take the value.
    void assign(Key first, Key last, Value value)
    {
        auto it = segments_.lower_bound(first);
        if (it != segments_.begin()) {
            auto before = std::prev(it);
            if (before->second.last >= first) {
                const Stored cut = before->second;
                before->second.last = first - 1;
                if (cut.last > last) {
                    segments_.emplace(last + 1, cut);
                }
            }
        }
        it = segments_.lower_bound(first);
        while (it != segments_.end() && it->first <= last) {
            if (it->second.last > last) {
                const Stored rest = it->second;
                segments_.erase(it);
                segments_.emplace(last + 1, rest);
                break;
            }
            it = segments_.erase(it);
        }
        segments_.emplace(first, Stored { last, std::move(value) });
    }

    // The segment holding the key.
    [[nodiscard]] std::optional<Segment> find(Key key) const
    {
        auto it = segments_.upper_bound(key);
        if (it == segments_.begin()) {
            return std::nullopt;
        }
        --it;
        if (it->second.last < key) {
            return std::nullopt;
        }
        return Segment { it->first, it->second.last, &it->second.value };
    }

    [[nodiscard]] bool empty() const { return segments_.empty(); }
    [[nodiscard]] std::size_t segmentCount() const { return segments_.size(); }

    template <class Visit> void forEachSegment(Visit&& visit) const
    {
        for (const auto& [first, stored] : segments_) {
            visit(Segment { first, stored.last, &stored.value });
        }
    }

private:
    struct Stored {
        Key last;
        Value value;
    };
    std::map<Key, Stored> segments_;
};

} // namespace pdf::detail
