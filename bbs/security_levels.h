// The security-level file: the record-size test with its diagnostic, and the
// sorted table of up to 100 level names that the tag screen shows.
#pragma once

#include "bbs/bbs_session.h"

namespace tallyman {

constexpr int kMaxSecurityLevels = 100;

void LoadSecurityLevels(BbsSession& ctx);
[[noreturn]] void SecLevelSizeReport(BbsSession& ctx, int64_t actual_size);

}  // namespace tallyman
