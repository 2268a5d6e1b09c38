// Who else has the user file open, as the host can tell it, and what both
// front ends say of it: a line before a change or an undo, and why
// --refuse-if-open refuses the run.
#pragma once

#include <string>

#include "platform/host.h"

namespace tallyman {

struct OpenElsewhere {
  bool known = false;  // false when the host cannot tell
  FileOpeners openers;
};

// Asks the host whether other processes have the file at `host_path` open
// and, when they may, which.
OpenElsewhere FindOpenElsewhere(const std::string& host_path);
// "Also open in: dosbox (4711), node2 (4712)", with the processes that
// cannot be checked counted; empty when none is found or the host cannot tell.
std::string OpenElsewhereText(const OpenElsewhere& found);
// Why a run that must not share the file is refused: another process has
// it open, some cannot be checked, or the host cannot tell; empty when the
// run may go on.
std::string RefusedAsOpenText(const OpenElsewhere& found);

}  // namespace tallyman
