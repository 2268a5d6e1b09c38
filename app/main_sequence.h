// The spine of the program: the steps of a run in their fixed order, from
// the error trap to Terminate. The steps return how they ended; only here
// does that become the end of the run.
#pragma once

#include "ui/program_context.h"
#include "sys/run_time_error.h"

namespace tallyman {

extern const char kBannerLine1[];

// Ends the run as a step that did not go on asks: Esc's cancel message, the
// end with no changes the step has shown, or the road of an interruption;
// returns for Continue.
void EndOnStepResult(ProgramContext& ctx, StepResult result);

// The run's steps, ended by Terminate (or a road of the trap).
void RunMainSequence(ProgramContext& ctx);

// A whole run on the given console: a zeroed context, the main sequence
// under the error trap, and the exit status that Terminate gave.
RunEnded RunProgram(Console& console, const LockWaits& waits = {});

}  // namespace tallyman
