// The pass over the user records: shows each user, changes the chosen
// balance of every user in a tagged level and writes the record back under a
// lock on exactly that record, or hands the user to the balance report.
#pragma once

#include "ui/program_context.h"

namespace tallyman {

// How long the pass waits for a record that another program has locked.
constexpr int kRecordLockWaitMs = 10'000;

void RunRecordPass(ProgramContext& ctx);

// The new balance for an operation on an old one, with the clamps of
// Increase and Decrease.
int32_t NewBalance(OperationKind kind, int32_t old_balance, int32_t amount);

}  // namespace tallyman
