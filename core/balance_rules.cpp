// Balance rules over plain values.
#include "core/balance_rules.h"

#include <algorithm>

#include "sys/text_format.h"

namespace tallyman {

// Computes new balances in cents and converts between cents, level names and text, with no state
// kept between calls. NewBalance applies the clamps for a change, and FormerNewBalance hands every
// kind but Increase and Decrease on to it. Money text starts in GroupedMoney, which FormatMoney
// pads and MoneyText then trims, while PlainDecimal builds its own text without commas.
// ParseDollarAmount goes the other way and gives either nullopt or a value from 1 to
// kLargestBalance.
int32_t NewBalance(OperationKind kind, int32_t old_balance, int32_t amount) {
  switch (kind) {
    case OperationKind::Remove: return 0;
    case OperationKind::Set: return amount;
    case OperationKind::Increase: {
      // A balance already above the largest stays as it is: an increase
      // never lowers one.
      if (old_balance > kLargestBalance) return old_balance;
      // The sum needs 64 bits: 9,999,999 plus an amount of 2,147,483,647 is past the largest
      // int32_t, and the clamp must see the true sum.
      int64_t sum = static_cast<int64_t>(old_balance) + amount;
      return sum > kLargestBalance ? kLargestBalance : static_cast<int32_t>(sum);
    }
    case OperationKind::Decrease: {
      // A balance already below 0 stays as it is: a decrease never raises one.
      if (old_balance < 0) return old_balance;
      int64_t difference = static_cast<int64_t>(old_balance) - amount;
      return difference < 0 ? 0 : static_cast<int32_t>(difference);
    }
  }
  return old_balance;
}

int32_t FormerNewBalance(OperationKind kind, int32_t old_balance, int32_t amount) {
  switch (kind) {
    // An old balance of 10,000,500 increased by 1 comes down to 9,999,999 here, where NewBalance
    // would leave it at 10,000,500.
    case OperationKind::Increase: return static_cast<int32_t>(std::min<int64_t>(int64_t{old_balance} + amount, kLargestBalance));
    // An old balance of -500 decreased by 100 becomes 0 here, where NewBalance would leave it at
    // -500.
    case OperationKind::Decrease: return static_cast<int32_t>(std::max<int64_t>(int64_t{old_balance} - amount, 0));
    default: return NewBalance(kind, old_balance, amount);
  }
}

std::string MatchedLevelName(std::string_view stored) {
  // An empty or all-blank name has no last character to find and becomes the empty string. Leading
  // and inner blanks stay.
  auto last = stored.find_last_not_of(' ');
  return std::string(last == std::string_view::npos ? std::string_view{} : stored.substr(0, last + 1));
}

std::string LevelNameOfEntry(std::string_view entry) {
  // substr throws when it starts past the end, so the start is held to the entry's size; an entry
  // shorter than four characters gives an empty name.
  return MatchedLevelName(entry.substr(std::min<std::size_t>(4, entry.size())));
}

bool LevelSelected(const std::vector<std::string>& names, std::string_view level) {
  return std::find(names.begin(), names.end(), level) != names.end();
}

std::string FormatMoney(int32_t cents) {
  std::string body = GroupedMoney(cents);
  // Only the most negative values are wider; they lose their commas.
  if (body.size() > 13) std::erase(body, ',');
  // Padding comes after the commas are dropped, because that can leave the text too short:
  // -1,000,000,000 cents is "-10,000,000.00", 14 characters, then "-10000000.00", 12, and gets one
  // blank.
  if (body.size() < 13) body.insert(0, 13 - body.size(), ' ');
  return body;
}

std::string MoneyText(int32_t cents) {
  std::string money = FormatMoney(cents);
  return money.substr(money.find_first_not_of(' '));
}

std::string GroupedMoney(int64_t cents) {
  // The magnitude as unsigned, so that the most negative sum has one too.
  const bool negative = cents < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  // Divided by 100, even the largest magnitude fits the signed type again.
  const std::string dollars = GroupedCount(static_cast<int64_t>(magnitude / 100));
  const unsigned fraction = static_cast<unsigned>(magnitude % 100);
  // The sign is added apart from the dollars, since -5 cents has 0 dollars and would otherwise
  // lose it: "-" + "0" + ".0" + "5".
  return (negative ? "-" : "") + dollars + (fraction < 10 ? ".0" : ".") + std::to_string(fraction);
}

std::string SignedMoney(int64_t cents) { return (cents > 0 ? "+" : "") + GroupedMoney(cents); }

std::string PlainDecimal(int64_t cents) {
  const bool negative = cents < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  std::string fraction = std::to_string(magnitude % 100);
  if (fraction.size() < 2) fraction.insert(0, "0");
  return (negative ? "-" : "") + std::to_string(magnitude / 100) + "." + fraction;
}

std::optional<int32_t> ParseDollarAmount(std::string_view text) {
  if (!text.empty() && text.front() == '$') text.remove_prefix(1);
  auto point = text.find('.');
  std::string_view whole = text.substr(0, point);
  // Without a point, point + 1 would wrap to 0 and take the whole text as cents, so that case is
  // split off.
  std::string_view cents = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  if (whole.empty() && cents.empty()) return std::nullopt;
  // "5." and "5.123" are refused, while ".5" passes and means 50 cents.
  if (point != std::string_view::npos && (cents.empty() || cents.size() > 2)) return std::nullopt;
  if (!std::all_of(cents.begin(), cents.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // Commas group the dollars by threes, as "1,234" or "12,345".
  std::string digits;
  std::size_t since_comma = 0;
  bool grouped = false;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    char c = whole[i];
    if (c == ',') {
      // A comma may close a first group of one to three digits, and after that only groups of
      // exactly three: ",123", "1234,567" and "1,23,456" all stop here.
      if (digits.empty() || (grouped && since_comma != 3) || (!grouped && since_comma > 3)) return std::nullopt;
      grouped = true;
      since_comma = 0;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits.push_back(c);
    ++since_comma;
  }
  // No comma closes the last group, so its length is checked after the loop; "1,23" fails here.
  if (grouped && since_comma != 3) return std::nullopt;
  if (digits.empty()) digits = "0";
  // Leading zeros go before the length is judged, but one digit is kept: "007" becomes "7" and
  // "000" becomes "0".
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  // Five digits at most keep std::stoi and the product in range: 99,999 * 100 + 99 is 9,999,999.
  if (digits.size() > 5) return std::nullopt;
  // One digit of cents counts tens, so "5" becomes "50"; no cents become "00".
  std::string all_cents = std::string(cents) + std::string(2 - cents.size(), '0');
  int32_t value = std::stoi(digits) * 100 + std::stoi(all_cents);
  if (value < 1 || value > kLargestBalance) return std::nullopt;
  return value;
}

const char* FieldWord(BalanceField field) { return field == BalanceField::Account ? "account" : "netmail"; }

}  // namespace tallyman
