// The operation summary, the amount prompt and the confirmation that turn the
// chosen operation into what the record pass does.
#pragma once

#include <string>

#include "ui/program_context.h"

namespace tallyman {

void ShowOperationSummary(ProgramContext& ctx);
// Asks for the amount into ctx.Amount; no amount ends the run, saying so.
StepResult AskAmount(ProgramContext& ctx);
// Shows the amount as read, the user file to be changed and who else has
// it open, then asks.
StepResult ConfirmProceed(ProgramContext& ctx);
// "User file: " and the host path, cut at its left end to end by column 79.
std::string UserFileLineText(const std::string& host_path);
// Who else has the file open, cut at 78 columns with "...".
std::string OpenElsewhereLineText(const std::string& text);

// The cents that a typed amount line gives: its digits only. Returns false
// for more than 7 digits.
bool AmountFromTypedLine(const std::string& line, int32_t& cents);

}  // namespace tallyman
