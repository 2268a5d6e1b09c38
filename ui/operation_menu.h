// The balance-operation menu: nine fixed items in a framed list, Space marks
// one (or clears the mark), Enter ends.
#pragma once

#include <array>
#include <string>

#include "ui/program_context.h"

namespace tallyman {

extern const std::array<const char*, 9> MenuItems;

void ChooseOperation(ProgramContext& ctx);

}  // namespace tallyman
