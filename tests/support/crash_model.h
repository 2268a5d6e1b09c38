// A model of what a power cut may leave on the disk: it watches what the
// host does to the files of one folder (through the test host's disk
// events) and, for a cut just after any of those calls, gives the states
// the disk may then hold. A file holds what it held at its last flush,
// with any of the writes since: none, all, or any mix of its pages (the
// page cache writes a page back whole, whenever it likes). A folder's
// names are as at its last flush, with the creations, renames and
// removals made since kept up to any point in their order (a journaling
// file system commits them in order). Used by the power-cut tests; it does
// nothing to the folder until a test writes a state into it.
//   CrashModel(folder)       starts watching, with the folder's files as they are
//   ~CrashModel(), Stop()    stops watching
//   calls()                  how many calls were seen
//   IsStoreIntoUserFile(n)   whether call n wrote ALLUSERS.DAT
//   StatesAfter(n, seed, k)  the states after call n not given before: none, all, k mixes
//   Write(state, folder)     makes the folder's files those of the state
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fault_host.h"

namespace tallyman::testing {

class CrashModel {
 public:
  // File name in the folder, and what it holds.
  using State = std::map<std::string, std::string>;

  explicit CrashModel(const std::string& folder);
  ~CrashModel();
  CrashModel(const CrashModel&) = delete;
  CrashModel& operator=(const CrashModel&) = delete;

  void Stop();
  std::size_t calls() const { return events_.size(); }
  bool IsStoreIntoUserFile(std::size_t n) const;
  // Each state differs from the others and from every state an earlier
  // call gave (a state shown once needs no second showing): of the first
  // two, one holds no write that was not flushed, the other every write.
  // Cuts asked in order each replay only the calls since the last.
  std::vector<State> StatesAfter(std::size_t n, uint32_t seed, int mixes) const;
  static void Write(const State& state, const std::string& folder);

 private:
  // The name of a path in the folder; empty for a path elsewhere.
  std::string NameIn(const std::string& path) const;

  std::string folder_;
  State start_;
  std::vector<DiskEvent> events_;
  // The name of the file each call went to, as it was opened.
  std::vector<std::string> files_;
  std::map<int, std::string> open_;
  struct Replay;
  mutable std::shared_ptr<Replay> replay_;
  // Two hashes of each state given, which together tell states apart.
  mutable std::set<std::pair<std::size_t, std::size_t>> given_;
};

}  // namespace tallyman::testing
