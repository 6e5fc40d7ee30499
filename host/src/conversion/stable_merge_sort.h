#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace host {

// A stable sort that is defined for any comparator. std::sort and std::stable_sort need a strict
// weak order; handed one that is not (the line order of the Word conversion is not transitive near
// its threshold) they may read out of bounds or loop. This bottom-up merge sort only ever moves
// elements between two buffers by index, so any answers of `less` give some permutation of the
// input; with a strict weak order it is the usual stable order.
//
// Runs of width 1, 2, 4, ... are merged pairwise; when the first elements of two runs are
// compared, the right one goes first only when less(right, left).
template <class T, class Less> void stableMergeSort(std::vector<T>& items, Less less)
{
    const std::size_t n = items.size();
    if (n < 2) {
        return;
    }
    std::vector<T> buffer(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    std::vector<T>* from = &buffer;
    std::vector<T>* to = &items;
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t start = 0; start < n; start += 2 * width) {
            const std::size_t middle = std::min(start + width, n);
            const std::size_t end = std::min(start + 2 * width, n);
            std::size_t left = start;
            std::size_t right = middle;
            for (std::size_t out = start; out < end; ++out) {
                const bool takeRight = right < end && (left >= middle || less((*from)[right], (*from)[left]));
                (*to)[out] = std::move((*from)[takeRight ? right++ : left++]);
            }
        }
        std::swap(from, to);
    }
    // After the last pass the sorted elements are in `from`.
    if (from != &items) {
        items = std::move(*from);
    }
}

} // namespace host
