// The security-level tag screen: a framed list of eight rows that scrolls by
// pages, where the sysop tags levels with Space, S and C and ends with Enter.
#pragma once

#include "ui/program_context.h"
#include "ui/list_window.h"

namespace tallyman {

// Lets the sysop tag levels into ctx.session.Levels; Enter goes on.
StepResult TagSecurityLevels(ProgramContext& ctx);
void PaintTagRows(ProgramContext& ctx, const ListWindow& window);
// Applies one key to the table and the window; false for keys that change
// nothing and need no repaint, and for Enter.
bool ApplyTagKey(ProgramContext& ctx, ListWindow& window, unsigned char scan, const std::string& text);

}  // namespace tallyman
