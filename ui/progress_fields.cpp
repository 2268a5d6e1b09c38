// Painting the progress fields.
#include "ui/progress_fields.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "ui/screen.h"

namespace tallyman {
namespace {

// The text padded with blanks or cut to the field's width, without a heap.
template <std::size_t Width>
std::string_view Field(std::array<char, Width>& cells, std::string_view text) {
  // The view returned points into `cells`, so the caller's array must outlive its use. The blanks
  // wipe what a longer earlier value left on the screen.
  cells.fill(' ');
  std::copy_n(text.begin(), std::min(text.size(), Width), cells.begin());
  return {cells.data(), Width};
}

}  // namespace

void KeepRecordInHand(ProgramContext& ctx, int32_t record, std::string_view name, std::string_view level) {
  ProgramContext::RecordFields& fields = ctx.PassFields;
  fields.record = record;
  // Copied, so the caller's text may change before the paint. A later record overwrites this one,
  // and only the latest is painted.
  fields.name.assign(name);
  fields.level.assign(level);
  fields.unpainted = true;
}

void PaintRecordInHand(ProgramContext& ctx) {
  ProgramContext::RecordFields& fields = ctx.PassFields;
  // Makes repeated calls cheap: a record is painted once.
  if (!fields.unpainted) return;
  fields.unpainted = false;
  char digits[16];
  int length = std::snprintf(digits, sizeof digits, "%d", fields.record);
  // Eleven cells hold the longest 32-bit number, -2147483648.
  std::array<char, 11> number;
  std::array<char, 30> name;
  std::array<char, 10> level;
  PutText(ctx.out, Field(number, {digits, static_cast<std::size_t>(length)}), 0, 12, 40);
  PutText(ctx.out, Field(name, fields.name), 0, 14, 40);
  PutText(ctx.out, Field(level, fields.level), 0, 16, 40);
}

// The kept values stay; only the request to paint them is dropped.
void ForgetRecordInHand(ProgramContext& ctx) { ctx.PassFields.unpainted = false; }

}  // namespace tallyman
