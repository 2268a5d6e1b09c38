// The chain of a change and the finishes of it: a finish's journal plans
// the whole of the run it finishes, so one undo of the newest of the chain
// puts back all of it. What a stopped finish's undo takes comes from the
// stop lines of every run of the chain.
#pragma once

#include <string>

#include "core/undo_journal.h"

namespace tallyman {

// For the journal of a run that finishes another (read to its end once):
// makes `finish` take every record of the chain that may hold a new
// balance. The runs it finishes are found, one after another, by their
// identity among the journals of the history whose newest is `newest`;
// their stop lines' records are how far the chain may have reached. A run
// of the chain killed without a stop line, or no longer kept, makes it
// take the whole plan (its undo finds the records that still hold their
// old balance already as they were).
void TakeTheChain(JournalReader& finish, const std::string& newest);

}  // namespace tallyman
