// The security-level file: the record-size test with its diagnostic, and the
// sorted table of up to 100 level names that the tag screen shows.
#pragma once

#include "bbs/bbs_session.h"

namespace tallyman {

constexpr int kMaxSecurityLevels = 100;

// Reads the table; a size that does not fit the record length writes the
// diagnostic log and gives SizeDiagnostic.
[[nodiscard]] Outcome LoadSecurityLevels(RunState& run, BbsSession& ctx);
// Writes the record-size diagnostic to the error log.
Outcome SecLevelSizeReport(RunState& run, BbsSession& ctx, int64_t actual_size);

}  // namespace tallyman
