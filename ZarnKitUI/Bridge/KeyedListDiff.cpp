#include "ZarnKitUI/Bridge/KeyedListDiff.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace zarn {
namespace {

// Indices (into `sequence`) of one longest strictly increasing subsequence.
std::vector<std::size_t> longestIncreasingRun(const std::vector<std::size_t>& sequence) {
  std::vector<std::size_t> tails;  // index into sequence of the smallest tail per length
  std::vector<std::size_t> previous(sequence.size(), SIZE_MAX);
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    auto at = std::lower_bound(tails.begin(), tails.end(), sequence[i],
                               [&](std::size_t tail, std::size_t value) { return sequence[tail] < value; });
    if (at != tails.begin()) previous[i] = *(at - 1);
    if (at == tails.end()) tails.push_back(i);
    else *at = i;
  }
  std::vector<std::size_t> run;
  for (std::size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = previous[i]) run.push_back(i);
  std::reverse(run.begin(), run.end());
  return run;
}

}  // namespace

KeyedListDiff KeyedListDiff::plan(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  KeyedListDiff diff;
  std::unordered_set<std::string_view> wanted(after.begin(), after.end());

  // Removals, from the back, in runs.
  std::vector<std::string_view> current;
  current.reserve(before.size());
  for (const auto& key : before) {
    if (wanted.contains(key)) current.push_back(key);
  }
  for (std::size_t i = before.size(); i > 0;) {
    --i;
    if (wanted.contains(before[i])) continue;
    std::size_t first = i;
    while (first > 0 && !wanted.contains(before[first - 1])) --first;
    diff.removals.push_back({first, i - first + 1});
    i = first;
  }

  // Moves: the kept rows in their new order; those on the longest run already in order
  // stay, every other one goes right after the row that precedes it in the new order.
  std::unordered_map<std::string_view, std::size_t> oldPosition;
  for (std::size_t i = 0; i < current.size(); ++i) oldPosition.emplace(current[i], i);
  std::vector<std::string_view> target;
  std::vector<std::size_t> targetOld;
  for (const auto& key : after) {
    if (auto found = oldPosition.find(key); found != oldPosition.end()) {
      target.push_back(key);
      targetOld.push_back(found->second);
    }
  }
  std::vector<bool> stays(target.size(), false);
  for (auto index : longestIncreasingRun(targetOld)) stays[index] = true;
  for (std::size_t t = 0; t < target.size(); ++t) {
    if (stays[t]) continue;
    const auto from = static_cast<std::size_t>(std::find(current.begin(), current.end(), target[t]) - current.begin());
    std::size_t before = 0;
    if (t > 0) {
      before = static_cast<std::size_t>(std::find(current.begin(), current.end(), target[t - 1]) - current.begin()) + 1;
    }
    if (before == from || before == from + 1) continue;
    diff.moves.push_back({from, before});
    auto row = current[from];
    current.erase(current.begin() + static_cast<std::ptrdiff_t>(from));
    current.insert(current.begin() + static_cast<std::ptrdiff_t>(before > from ? before - 1 : before), row);
  }

  // Insertions, from the front, in runs at their final positions.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < after.size();) {
    if (kept < current.size() && current[kept] == after[i]) {
      ++kept;
      ++i;
      continue;
    }
    std::size_t first = i;
    while (i < after.size() && !(kept < current.size() && current[kept] == after[i])) ++i;
    diff.insertions.push_back({first, i - first});
  }
  return diff;
}

}  // namespace zarn
