// The rules of a balance change as functions of plain values, so that both
// front ends share them: the new balance with the clamps of Increase and
// Decrease, the level match, money as the screens and the report write it,
// and an amount as a sysop writes it on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/bbs_session.h"

namespace tallyman {

constexpr int32_t kLargestBalance = 9'999'999;

// The new balance for an operation on an old one. Increase stops at
// 9,999,999 and Decrease at 0, and neither moves a balance the wrong way: a
// balance already above 9,999,999 stays under Increase, one below 0 under
// Decrease.
int32_t NewBalance(OperationKind kind, int32_t old_balance, int32_t amount);
// The clamps of earlier releases, which journals of format 1 were written
// under: Increase stored 9,999,999 and Decrease 0 whatever the old balance.
int32_t FormerNewBalance(OperationKind kind, int32_t old_balance, int32_t amount);

// A level name as the pass matches it: the stored name without its
// trailing blanks.
std::string MatchedLevelName(std::string_view stored);

// The level name of a tag-screen entry ("( )-" and the name), as the pass
// matches it.
std::string LevelNameOfEntry(std::string_view entry);

// Whether the user's level is one of the selected names, byte for byte. A
// user matching two selected entries of one name is taken once.
bool LevelSelected(const std::vector<std::string>& names, std::string_view level);

// Cents as dollars and cents with comma groups, right-aligned in exactly 13
// characters; a negative value has its minus sign before the body.
std::string FormatMoney(int32_t cents);
// The same without the leading blanks.
std::string MoneyText(int32_t cents);
// Any count of cents, a 64-bit sum included, as dollars and cents with a
// comma every three digits: "1,234,567.89", "-0.05".
std::string GroupedMoney(int64_t cents);
// A signed sum, as money moved is said: "+2,433.00", "-5.00", "0.00".
std::string SignedMoney(int64_t cents);
// Cents as a plain decimal: "12.34", "-3.00".
std::string PlainDecimal(int64_t cents);

// Dollars and cents as a sysop writes them ("5", "5.00", "0.05", "1,234.56",
// "$12"), from 0.01 to 99,999.99; nullopt for anything else.
std::optional<int32_t> ParseDollarAmount(std::string_view text);

// "account" or "netmail", as the journal and the command line write it.
const char* FieldWord(BalanceField field);

}  // namespace tallyman
