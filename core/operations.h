// The balance operations, one row each: the word the command line and the
// journal use, what the command's help says it does, what the screens' menu
// and summary say, and whether it takes an amount; the screens' menu of the
// nine operations; what a journal's run did.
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
  const char* menu[2];  // the menu's row for the Account and the Netmail balance
};

// Every operation, in the menu's order.
const std::array<OperationInfo, 4>& AllOperations();
// The row of an operation.
const OperationInfo& OperationOf(OperationKind kind);
// The row a word names; nullptr for "undo" and anything unknown.
const OperationInfo* OperationNamed(std::string_view word);

// One of the nine operations of the menu: a balance operation on one field,
// or the report of both.
struct ChosenOperation {
  bool report = false;
  OperationKind kind = OperationKind::Remove;
  BalanceField field = BalanceField::Account;
  // Whether a sysop types an amount for it.
  bool TakesAmount() const { return !report && OperationOf(kind).takes_amount; }
};
struct MenuRow {
  const char* text;  // "Increase Account Balance"
  ChosenOperation operation;
};
// The menu's rows in order: every operation on the Account balance, then on
// the Netmail balance, then the report.
const std::array<MenuRow, 9>& OperationMenu();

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
