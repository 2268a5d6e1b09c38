// The spine of the program: the fourteen steps of a run in their fixed
// order, from the error trap to Terminate.
#pragma once

#include "ui/program_context.h"
#include "sys/run_time_error.h"

namespace tallyman {

extern const char kBannerLine1[];

void RunMainSequence(ProgramContext& ctx);

// A whole run on the given console: a zeroed context, the main sequence
// under the error trap, and the exit status that Terminate gave.
RunEnded RunProgram(Console& console, const LockWaits& waits = {});

}  // namespace tallyman
