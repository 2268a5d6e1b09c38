// The largest debts and balances, kept in a bounded heap.
#include "core/largest_balances.h"

#include <algorithm>

namespace tallyman {

// Keeps the users furthest out on one side as balances arrive one by one, never more than count_
// of them. FurtherOut is the single ordering: Offer uses it to hold the nearest kept user on top
// of the heap, ready to be replaced, and Sorted uses it for the final list.
bool LargestBalances::FurtherOut(const ListedUser& a, const ListedUser& b) const {
  if (a.balance != b.balance) return side_ == Side::Debts ? a.balance < b.balance : a.balance > b.balance;
  return a.record < b.record;
}

void LargestBalances::Offer(int32_t record, const std::string& name, const std::string& level, int32_t balance) {
  if (count_ == 0 || (side_ == Side::Debts && balance >= 0)) return;
  // The names stay empty here, since the ordering does not read them; they are copied only for a
  // user who is kept.
  const ListedUser offered{record, {}, {}, balance};
  auto nearer_on_top = [this](const ListedUser& a, const ListedUser& b) { return FurtherOut(a, b); };
  if (heap_.size() == count_) {
    // Full: the offer must lie further out than the nearest kept.
    if (!FurtherOut(offered, heap_.front())) return;
    // pop_heap moves the nearest user to the back, where pop_back can remove it.
    std::pop_heap(heap_.begin(), heap_.end(), nearer_on_top);
    heap_.pop_back();
  }
  heap_.push_back({record, name, level, balance});
  std::push_heap(heap_.begin(), heap_.end(), nearer_on_top);
}

std::vector<ListedUser> LargestBalances::Sorted() const {
  std::vector<ListedUser> sorted = heap_;
  std::sort(sorted.begin(), sorted.end(), [this](const ListedUser& a, const ListedUser& b) { return FurtherOut(a, b); });
  return sorted;
}

}  // namespace tallyman
