// The balance-operation menu: nine fixed items in a framed list, Space marks
// one (or clears the mark), Enter ends.
#pragma once

#include "ui/program_context.h"

namespace tallyman {

// Shows the menu and takes the sysop's choice into ctx.Operation (and
// ctx.OperationMarked).
StepResult ChooseOperation(ProgramContext& ctx);

}  // namespace tallyman
