// How numbers, times, dates and fixed-width fields are written in the log,
// the report and on the screen.
#pragma once

#include <string>

#include "platform/console.h"

namespace tallyman {

// " 61" for 61, "-5" for -5.
std::string NumberText(long value);
std::string FormatTime(const LocalDateTime& t);  // hh:mm:ss
std::string FormatDate(const LocalDateTime& t);  // mm-dd-yyyy
// The text padded with blanks or cut to exactly `width` characters.
std::string PadOrCut(std::string text, std::size_t width);

// "1 user record was updated." or "N user records were updated.".
std::string RecordsUpdatedText(long count);
// "N user records were updated before this error.".
std::string UpdatedBeforeErrorText(long count);

}  // namespace tallyman
