// The string-array sort: byte order, the order of equal keys, and inputs
// that would overflow a fixed stack of pending ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "sys/sort.h"

namespace tallyman {
namespace {

std::vector<std::string> Sorted(std::vector<std::string> v, int key_start = 1, int key_length = 10) {
  SortStrings(v, static_cast<int>(v.size()) - 1, key_start, key_length);
  return v;
}

TEST(SortStrings, SmallCases) {
  struct Case {
    std::vector<std::string> in, out;
    int key_start, key_length;
  } cases[] = {
      {{}, {}, 1, 10},
      {{"b"}, {"b"}, 1, 10},
      {{"b", "a"}, {"a", "b"}, 1, 10},
      {{"a", "b"}, {"a", "b"}, 1, 10},
      // Equal keys are exchanged: the two differ outside the key.
      {{"x1", "x2"}, {"x2", "x1"}, 1, 1},
      // Byte order: blank, digits, capitals, small letters.
      {{"s", "S", "A", "1", " "}, {" ", "1", "A", "S", "s"}, 1, 10},
      {{"ADMIN", "guest", "Guest", ""}, {"", "ADMIN", "Guest", "guest"}, 1, 10},
      // A string shorter than the key start has the empty key and sorts first.
      {{"    B", "ab", "    A"}, {"ab", "    A", "    B"}, 5, 10},
      // A prefix sorts before the longer key it begins.
      {{"ABC", "AB"}, {"AB", "ABC"}, 1, 10},
  };
  for (const Case& c : cases) EXPECT_EQ(Sorted(c.in, c.key_start, c.key_length), c.out);
}

TEST(SortStrings, HighBelowTheLowerBoundChangesNothing) {
  std::vector<std::string> v = {"b", "a"};
  SortStrings(v, -1, 1, 1);
  EXPECT_EQ(v, (std::vector<std::string>{"b", "a"}));
  SortStrings(v, 0, 1, 1);
  EXPECT_EQ(v, (std::vector<std::string>{"b", "a"}));
}

// The exact order of equal keys across a pivot, worked through by hand from
// the partition steps: pivot 2 of 0..4, scans stopping on equal keys, and
// the tie of 3..4 going to the even midpoint 4.
TEST(SortStrings, EqualKeysEndInTheOrderThePartitionGives) {
  std::vector<std::string> v = {"B1", "A1", "B2", "A2", "B3"};
  EXPECT_EQ(Sorted(v, 1, 1), (std::vector<std::string>{"A2", "A1", "B3", "B1", "B2"}));
}

TEST(SortStrings, HundredEntryInputs) {
  std::vector<std::string> ascending;
  for (int i = 0; i < 100; ++i) ascending.push_back("    L" + std::to_string(1000 + i));
  std::vector<std::string> reversed(ascending.rbegin(), ascending.rend());
  std::vector<std::string> equal(100, "    SAME      ");
  EXPECT_EQ(Sorted(ascending, 5, 10), ascending);
  EXPECT_EQ(Sorted(reversed, 5, 10), ascending);
  EXPECT_EQ(Sorted(equal, 5, 10), equal);
}

// Inputs that keep the left part tiny push one range per partition; a fixed
// stack of 25 ranges would overflow. Every element must survive, in order.
TEST(SortStrings, AdversarialAndRandomInputsSortWhole) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> v;
    int n = 1 + static_cast<int>(random() % 3000);
    for (int i = 0; i < n; ++i) v.push_back(std::string(1, static_cast<char>('A' + random() % 3)) + std::to_string(i));
    if (round % 2 == 0) {
      // Organ-pipe shape, a classic bad case for a middle pivot.
      std::sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) { return a[0] < b[0]; });
      std::reverse(v.begin() + n / 2, v.end());
    }
    std::vector<std::string> sorted = Sorted(v, 1, 1);
    ASSERT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                               [](const std::string& a, const std::string& b) { return a[0] < b[0]; }));
    std::vector<std::string> a = v, b = sorted;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    ASSERT_EQ(a, b);
  }
}

}  // namespace
}  // namespace tallyman
