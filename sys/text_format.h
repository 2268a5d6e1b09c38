// How numbers, times, dates and fixed-width fields are written in the log,
// the report and on the screen.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console.h"

namespace tallyman {

// "1,234,567" for 1234567: a count grouped by thousands, as money is.
std::string GroupedCount(int64_t count);
// " 61" for 61, "-5" for -5.
std::string NumberText(long value);
std::string FormatTime(const LocalDateTime& t);  // hh:mm:ss
std::string FormatDate(const LocalDateTime& t);  // mm-dd-yyyy
std::string FormatTimestamp(const LocalDateTime& t);  // yyyy-mm-dd hh:mm:ss, as journals and pages give it
// The text padded with blanks or cut to exactly `width` characters.
std::string PadOrCut(std::string text, std::size_t width);

// "1 user record was updated." or "N user records were updated."; with a
// `verb` ("would be", "will be") in place of was and were.
std::string RecordsUpdatedText(int64_t count, const char* verb = nullptr);
// "N user records were updated before this error.".
std::string UpdatedBeforeErrorText(int64_t count);

}  // namespace tallyman
