// The record pass on the screens: the "Operating on User Records" frame, the
// progress fields and the waiting line while the core pass runs, the balance
// report for the REPORT operation, and the completion message.
#pragma once

#include "ui/program_context.h"

namespace tallyman {

// Runs the pass and, once it is done, shows so; how it ended, for the main
// sequence to end the run with.
Outcome RunRecordPass(ProgramContext& ctx);

}  // namespace tallyman
