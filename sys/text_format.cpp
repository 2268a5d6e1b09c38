// Number, time, date and field texts.
#include "sys/text_format.h"

#include <cstdio>

namespace tallyman {

// Builds short texts from numbers and clock values, without shared state: each function returns a
// new string. The sentence about an error is made from the plain count sentence, so a change to
// the wording or the full stop of one shows in the other.
std::string NumberText(long value) {
  return (value < 0 ? "-" : " ") + std::to_string(value < 0 ? -value : value);
}

std::string FormatTime(const LocalDateTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
  return text;
}

std::string FormatDate(const LocalDateTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", t.month % 100, t.day % 100, t.year % 10000);
  return text;
}

std::string FormatTimestamp(const LocalDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year % 10000, t.month % 100, t.day % 100,
                t.hour % 100, t.minute % 100, t.second % 100);
  return text;
}

std::string PadOrCut(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

std::string GroupedCount(int64_t count) {
  // The magnitude as unsigned, so that the most negative count has one too.
  const bool negative = count < 0;
  std::string digits = std::to_string(negative ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count));
  // Works from the right, so an inserted comma does not shift the places still to come: 1234567
  // becomes 1234,567 at 7, then 1,234,567 at 4, and stops at 1.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return (negative ? "-" : "") + digits;
}

std::string RecordsUpdatedText(int64_t count, const char* verb) {
  if (!verb) verb = count == 1 ? "was" : "were";
  return std::to_string(count) + " user record" + (count == 1 ? " " : "s ") + verb + " updated.";
}

std::string UpdatedBeforeErrorText(int64_t count) {
  std::string text = RecordsUpdatedText(count);
  // Goes in before the last character, which must be the full stop: "3 user records were updated
  // before this error."
  return text.insert(text.size() - 1, " before this error");
}

}  // namespace tallyman
