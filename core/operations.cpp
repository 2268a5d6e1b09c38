// The table of the balance operations.
#include "core/operations.h"

namespace tallyman {
namespace {

constexpr std::array<OperationInfo, 4> kOperations = {{
    {OperationKind::Remove, "remove", "set the balance to 0.00", "remove any amount from the ", false},
    {OperationKind::Specify, "set", "set the balance to AMOUNT", "set a specific value in the ", true},
    {OperationKind::Increase, "increase", "increase the balance by AMOUNT", "increase the value of the ", true},
    {OperationKind::Decrease, "decrease", "decrease the balance by AMOUNT", "decrease the value of the ", true},
}};

}  // namespace

const std::array<OperationInfo, 4>& AllOperations() { return kOperations; }

const OperationInfo& OperationOf(OperationKind kind) { return kOperations[static_cast<std::size_t>(kind)]; }

const OperationInfo* OperationNamed(std::string_view word) {
  for (const OperationInfo& operation : kOperations) {
    if (word == operation.word) return &operation;
  }
  return nullptr;
}

const char* WordOf(RunOperation operation) { return operation.undo ? "undo" : OperationOf(operation.change).word; }

bool RunOperationNamed(std::string_view word, RunOperation& operation) {
  if (word == "undo") {
    operation = kUndoRun;
    return true;
  }
  const OperationInfo* named = OperationNamed(word);
  if (named) operation = {false, named->kind};
  return named != nullptr;
}

}  // namespace tallyman
