// The balance operations, one row each: the word the command line and the
// journal use, what the command's help says it does, what the screens'
// summary says, and whether it takes an amount.
#pragma once

#include <array>
#include <string_view>

#include "bbs/bbs_session.h"

namespace tallyman {

struct OperationInfo {
  OperationKind kind;
  const char* word;     // "remove", "set", "increase", "decrease"
  const char* help;     // "set the balance to 0.00"
  const char* summary;  // "remove any amount from the " (the screens then name the field)
  bool takes_amount;
};

// Every operation, in the menu's order.
const std::array<OperationInfo, 4>& AllOperations();
// The row of an operation.
const OperationInfo& OperationOf(OperationKind kind);
// The row a word names; nullptr for "undo" and anything unknown.
const OperationInfo* OperationNamed(std::string_view word);

// What a journal's run did: a change by one of the operations, or an undo.
struct RunOperation {
  bool undo = false;
  OperationKind change = OperationKind::Remove;  // when not an undo
  // Whether the run's amount means anything: not for a removal or an undo.
  bool TakesAmount() const { return !undo && OperationOf(change).takes_amount; }
  bool operator==(const RunOperation&) const = default;
};
constexpr RunOperation kUndoRun{true};
// "undo", or the change's word.
const char* WordOf(RunOperation operation);
// The run operation a word names; false for anything unknown.
bool RunOperationNamed(std::string_view word, RunOperation& operation);

}  // namespace tallyman
