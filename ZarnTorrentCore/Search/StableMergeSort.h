#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace zarn {

// A stable sort that asks nothing of the comparator but a yes or no: an element moves
// ahead of an earlier one only when before(later, earlier) holds. Comparators that are no
// strict weak order (such as scores equal within a tolerance) would make std::sort and
// std::stable_sort undefined; here they give one fixed, repeatable order. Iterative
// (insertion-sorted runs, then bottom-up merges), so no recursion depth grows with n.
template <class T, class Before>
void stableMergeSort(std::vector<T>& items, Before before) {
  const std::size_t n = items.size();
  if (n < 2) return;
  constexpr std::size_t kRun = 16;
  for (std::size_t start = 0; start < n; start += kRun) {
    const std::size_t end = std::min(start + kRun, n);
    for (std::size_t i = start + 1; i < end; ++i) {
      T value = std::move(items[i]);
      std::size_t j = i;
      for (; j > start && before(value, items[j - 1]); --j) items[j] = std::move(items[j - 1]);
      items[j] = std::move(value);
    }
  }
  if (n <= kRun) return;

  std::vector<T> buffer(n);
  std::vector<T>* from = &items;
  std::vector<T>* to = &buffer;
  for (std::size_t width = kRun; width < n; width *= 2) {
    for (std::size_t left = 0; left < n; left += 2 * width) {
      const std::size_t middle = std::min(left + width, n);
      const std::size_t right = std::min(left + 2 * width, n);
      std::size_t i = left, j = middle, out = left;
      while (i < middle && j < right) {
        // Ties, and anything the comparator does not call "before", keep the left run first.
        (*to)[out++] = before((*from)[j], (*from)[i]) ? std::move((*from)[j++]) : std::move((*from)[i++]);
      }
      while (i < middle) (*to)[out++] = std::move((*from)[i++]);
      while (j < right) (*to)[out++] = std::move((*from)[j++]);
    }
    std::swap(from, to);
  }
  if (from != &items) items = std::move(*from);
}

}  // namespace zarn
