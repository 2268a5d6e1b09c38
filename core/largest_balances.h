// The users with the largest debts and the largest balances of a selection,
// kept as the pass reads them, in memory that does not grow with the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tallyman {

struct ListedUser {
  int32_t record = 0;
  std::string name, level;  // code page 437
  int32_t balance = 0;
};

// The `count` users furthest out on one side: the largest debts (balances
// below 0.00, the most owed first) or the largest balances (the most held
// first); of equal balances, the earlier record first.
class LargestBalances {
 public:
  enum class Side { Debts, Balances };
  LargestBalances(Side side, std::size_t count) : side_(side), count_(count) {}
  // One user's balance, as it is read.
  void Offer(int32_t record, const std::string& name, const std::string& level, int32_t balance);
  // Those kept, furthest out first.
  std::vector<ListedUser> Sorted() const;
  std::size_t count() const { return count_; }

 private:
  // Whether `a` lies further out than `b`.
  bool FurtherOut(const ListedUser& a, const ListedUser& b) const;
  Side side_;
  std::size_t count_;
  std::vector<ListedUser> heap_;  // the nearest of those kept on top
};

}  // namespace tallyman
