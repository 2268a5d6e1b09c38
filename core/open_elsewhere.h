// Who else has the user file open, as the host can tell it, and what both
// front ends say of it: a line before a change or an undo, and why
// --refuse-if-open refuses the run.
#pragma once

#include <string>

#include "platform/host.h"

namespace tallyman {

struct OpenElsewhere {
  // What the kernel answered (Some: another process has the file open,
  // whether or not the list below can name it).
  OtherOpeners kernel = OtherOpeners::CannotTell;
  bool known = false;  // false when the host cannot tell
  FileOpeners openers;
};

// Asks the host whether other processes have the file at `host_path` open
// and, when they may, which.
OpenElsewhere FindOpenElsewhere(const std::string& host_path);
// "Also open in: dosbox (4711), node2 (4712)", with the processes that
// cannot be checked counted; "Also open in another process, one that cannot
// be checked" when the kernel says one has it and none can be named; empty
// when nothing is known to have it open.
std::string OpenElsewhereText(const OpenElsewhere& found);
// Whom the file is open in, for a line of its own: "dosbox (4711)", or
// "a process that cannot be checked" when none can be named.
std::string OpenerNames(const OpenElsewhere& found);
// Why a run that must not share the file is refused: the kernel says
// another process has it open (named where it can be), or, where the kernel
// cannot tell, one that can be checked has it, some cannot be checked or the
// host cannot tell at all; empty when the run may go on.
std::string RefusedAsOpenText(const OpenElsewhere& found);

}  // namespace tallyman
