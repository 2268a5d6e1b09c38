// Sorting a range of byte strings in place by a fixed key slice: the
// program's non-recursive quicksort, whose order for equal keys the level
// list on the tag screen depends on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tallyman {

// Sorts elements 0..high by the bytes from the 1-based key_start, at most
// key_length of them, compared as unsigned bytes.
void SortStrings(std::vector<std::string>& array, int high, int key_start, int key_length);

std::string_view SortKey(const std::string& s, int key_start, int key_length);

}  // namespace tallyman
