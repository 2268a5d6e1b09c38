// Non-recursive quicksort with an explicit stack of pending ranges. The
// stack grows as needed, so no input can overflow it; where the classic 25
// ranges would have sufficed the order is exactly the same.
#include "sys/sort.h"

#include <utility>

namespace tallyman {

std::string_view SortKey(const std::string& s, int key_start, int key_length) {
  if (key_start < 1 || static_cast<std::size_t>(key_start) > s.size() || key_length <= 0) return {};
  return std::string_view(s).substr(static_cast<std::size_t>(key_start - 1), static_cast<std::size_t>(key_length));
}

namespace {

// Unsigned byte order; a key that begins the other is the smaller one.
int CompareKeys(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// The midpoint rounded to the nearest whole number, a tie going to the even one.
int Midpoint(int low, int high) {
  int sum = low + high;
  int mid = sum / 2;
  if (sum % 2 != 0 && mid % 2 != 0) ++mid;
  return mid;
}

}  // namespace

void SortStrings(std::vector<std::string>& array, int high, int key_start, int key_length) {
  if (high >= static_cast<int>(array.size())) high = static_cast<int>(array.size()) - 1;
  int low = 0;
  if (high <= low) return;
  std::vector<std::pair<int, int>> pending;
  while (true) {
    const std::string pivot(SortKey(array[Midpoint(low, high)], key_start, key_length));
    int i = low;
    int j = high;
    do {
      while (CompareKeys(SortKey(array[i], key_start, key_length), pivot) < 0) ++i;
      while (CompareKeys(SortKey(array[j], key_start, key_length), pivot) > 0) --j;
      if (j < i) break;
      if (j > i) std::swap(array[i], array[j]);
      ++i;
      --j;
    } while (j >= i);
    if (high > i) pending.emplace_back(i, high);
    high = j;
    if (high > low) continue;
    if (pending.empty()) return;
    low = pending.back().first;
    high = pending.back().second;
    pending.pop_back();
  }
}

}  // namespace tallyman
