// The chain of a change and its finishes, followed through a history.
#include "core/journal_chain.h"

#include <set>

#include "core/journal_history.h"

namespace tallyman {

void TakeTheChain(JournalReader& finish, const std::string& newest) {
  const JournalSummary& own = finish.summary();
  // A killed finish, with no stop line, is taken whole already.
  if (own.header.operation.undo || own.header.finishes_run.empty() || own.complete || own.stopped_at < 0) return;
  std::string run = own.header.finishes_run;
  std::set<std::string> seen{own.header.run};
  while (!run.empty()) {
    // A chain that comes back to a run already met is forged: its plan is
    // taken whole, and the undo checks every record as it always does.
    if (!seen.insert(run).second) {
      finish.TakeWholePlan();
      return;
    }
    bool found = false;
    for (const std::string& place : HistoryFiles(newest)) {
      JournalReader earlier;
      std::string problem;
      if (!earlier.Open(place, problem) || earlier.summary().header.run != run) continue;
      if (!earlier.ReadToEnd(problem) || earlier.summary().stopped_at < 0) break;
      finish.ReachTo(earlier.summary().stopped_at);
      run = earlier.summary().header.finishes_run;
      found = true;
      break;
    }
    if (!found) {
      finish.TakeWholePlan();
      return;
    }
  }
}

}  // namespace tallyman
