// The record pass's progress fields (Record Number, User's Name, Security
// Level on rows 12, 14 and 16): the record in hand is kept as it changes and
// painted only when the screen is about to be drawn.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui/program_context.h"

namespace tallyman {

// Keeps the record in hand; nothing is painted yet.
void KeepRecordInHand(ProgramContext& ctx, int32_t record, std::string_view name, std::string_view level);
// Paints the record kept, if it is not painted yet.
void PaintRecordInHand(ProgramContext& ctx);
// The fields are no longer on the screen: nothing is left to paint.
void ForgetRecordInHand(ProgramContext& ctx);

}  // namespace tallyman
