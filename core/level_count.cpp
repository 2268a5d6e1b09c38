// Counting the users of each level in one read-only pass.
#include "core/level_count.h"

#include <algorithm>
#include <unordered_map>

#include "core/balance_pass.h"
#include "core/balance_rules.h"

namespace tallyman {
namespace {

// Counts the users of each level in one pass. CountLevelUsers lays out a row at 0 for each
// distinct name from LevelNames, and the observer then adds one per record read, appending a row
// for a level it does not find. Its index holds positions, which stay valid while the vector
// grows.
class CountingObserver : public PassObserver {
 public:
  explicit CountingObserver(std::vector<LevelCount>& counts) : counts_(counts) {
    for (std::size_t i = 0; i < counts_.size(); ++i) index_.emplace(counts_[i].name, i);
  }
  void RecordRead(int32_t, const std::string&, const std::string& level) override {
    auto it = index_.find(level);
    if (it == index_.end()) {
      // A level no security level names: it is listed, not selectable.
      it = index_.emplace(level, counts_.size()).first;
      counts_.push_back({level, 0, false});
    }
    ++counts_[it->second].users;
  }

 private:
  std::vector<LevelCount>& counts_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

std::vector<std::string> LevelNames(const SecurityLevelTable& table) {
  std::vector<std::string> names;
  for (const std::string& entry : table.entries) {
    std::string name = LevelNameOfEntry(entry);
    // Entries with the same name once trimmed share one row, at the place of the first; the
    // table's order is kept.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

std::vector<std::string> TaggedLevelNames(const SecurityLevelTable& table) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    // Tags and entries run in parallel, one tag per entry. Unlike LevelNames, this keeps repeated
    // names.
    if (table.tags[i]) names.push_back(LevelNameOfEntry(table.entries[i]));
  }
  return names;
}

Outcome CountLevelUsers(RunState& run, BbsSession& session, std::vector<LevelCount>& counts) {
  counts.clear();
  for (std::string& name : LevelNames(session.Levels)) counts.push_back({std::move(name), 0});
  // Built after the rows are laid out, because its constructor indexes those present; otherwise
  // the table's levels would be appended as not selectable.
  CountingObserver observer(counts);
  PassRequest request;
  request.use = PlanUse::Report;
  request.report_name = "The level count";
  return RunBalancePass(run, session, request, observer);
}

}  // namespace tallyman
