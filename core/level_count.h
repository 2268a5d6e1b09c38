// The level count: each security level once, as the pass matches it (its
// stored name without trailing blanks), in tag-screen order, with the number
// of in-use users of that level (status 0 and a non-empty name); then each
// level a user record holds that no security level names exactly ("MEMBER "
// with a trailing blank, "member"), which no selection reaches. Also the
// level names alone, for resolving a selection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbs/bbs_session.h"

namespace tallyman {

struct LevelCount {
  std::string name;  // for one that is not selectable, as the records hold it
  int64_t users = 0;
  bool selectable = true;
};

// The distinct level names of the loaded table, in its order.
std::vector<std::string> LevelNames(const SecurityLevelTable& table);
// The names of the tagged levels, in table order, as the pass matches them.
std::vector<std::string> TaggedLevelNames(const SecurityLevelTable& table);

// Reads the whole user file once into `counts`; the security levels are
// loaded. The levels no selection reaches come last, in the order they are
// met. How the read ended, for the caller to end the run with.
[[nodiscard]] Outcome CountLevelUsers(RunState& run, BbsSession& session, std::vector<LevelCount>& counts);

}  // namespace tallyman
