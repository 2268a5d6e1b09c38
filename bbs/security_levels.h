// The security-level file: the record-size test with its diagnostic, and the
// sorted table of up to 100 level names that the tag screen shows.
#pragma once

#include "app/program_context.h"

namespace tallyman {

constexpr int kMaxSecurityLevels = 100;

void LoadSecurityLevels(ProgramContext& ctx);
[[noreturn]] void SecLevelSizeReport(ProgramContext& ctx, int64_t actual_size);

}  // namespace tallyman
