// The table of the balance operations.
#include "core/operations.h"

namespace tallyman {
namespace {

// One fixed table serves lookups by kind and by word as well as the menu, so all of them share the
// same wording. Rows must stand in the order of OperationKind's values, since OperationOf indexes
// by kind with no search or bounds check; the two menu texts likewise follow BalanceField's
// values.
constexpr std::array<OperationInfo, 4> kOperations = {{
    {OperationKind::Remove, "remove", "set the balance to 0.00", "remove any amount from the ", false,
     {"Remove   Account Balance", "Remove   Netmail Balance"}},
    {OperationKind::Set, "set", "set the balance to AMOUNT", "set a specific value in the ", true,
     {"Specify  Account Balance", "Specify  Netmail Balance"}},
    {OperationKind::Increase, "increase", "increase the balance by AMOUNT", "increase the value of the ", true,
     {"Increase Account Balance", "Increase Netmail Balance"}},
    {OperationKind::Decrease, "decrease", "decrease the balance by AMOUNT", "decrease the value of the ", true,
     {"Decrease Account Balance", "Decrease NetMail Balance"}},
}};

constexpr char kReportMenuRow[] = "REPORT  Current Balances";

std::array<MenuRow, 9> MakeMenu() {
  std::array<MenuRow, 9> rows{};
  std::size_t at = 0;
  for (BalanceField field : {BalanceField::Account, BalanceField::Netmail}) {
    for (const OperationInfo& operation : kOperations) {
      // Two fields of four operations fill rows 0 to 7: Set on Netmail lands at 4 + 1 = 5. Another
      // operation needs two more rows in the array.
      rows[at++] = {operation.menu[static_cast<std::size_t>(field)], {false, operation.kind, field}};
    }
  }
  // Here `at` is 8, the last row. Its kind and field are only fillers: TakesAmount tests `report`
  // first.
  rows[at] = {kReportMenuRow, {true, OperationKind::Remove, BalanceField::Account}};
  return rows;
}

}  // namespace

const std::array<MenuRow, 9>& OperationMenu() {
  static const std::array<MenuRow, 9> kMenu = MakeMenu();
  return kMenu;
}

const std::array<OperationInfo, 4>& AllOperations() { return kOperations; }

const OperationInfo& OperationOf(OperationKind kind) { return kOperations[static_cast<std::size_t>(kind)]; }

// The match is exact, case included: "Set" finds no row.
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
  // An unknown word leaves the caller's `operation` untouched.
  if (named) operation = {false, named->kind};
  return named != nullptr;
}

}  // namespace tallyman
