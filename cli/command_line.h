// The command line: parses the arguments into one command's options, runs
// it, and says how the process ends (an exit status, or a signal to end
// with). Usage errors are found before any file is opened.
#pragma once

#include "sys/run_time_error.h"

namespace tallyman {

RunEnded RunCommandLine(int argc, char** argv);

}  // namespace tallyman
