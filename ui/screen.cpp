// Screen primitives over the virtual screen.
#include "ui/screen.h"

#include <algorithm>

namespace tallyman {
namespace {

VirtualScreen& Screen(ProgramContext& ctx) { return ctx.console->screen; }

}  // namespace

void ProbeVideo(ProgramContext& ctx) {
  ctx.Screen.rows = static_cast<int16_t>(std::min(ctx.console->DisplayRows(), 32767));
  if (ctx.Screen.rows < 2) ctx.Screen.rows = 24;
  ctx.Screen.colour = ctx.console->HasColour();
  ctx.Screen.probed = true;
}

void SetColours(ProgramContext& ctx, Colours colours) {
  if (!ctx.Screen.probed) ProbeVideo(ctx);
  int foreground = colours.foreground, background = colours.background;
  if (ctx.Screen.colour) {
    if (foreground == 31) foreground = 30;
    else if (foreground == 15) foreground = 14;
    else if (foreground == 7) foreground = 11;
    if (background == 0) background = 1;
  } else {
    foreground = foreground <= 7 ? 7 : (foreground <= 15 ? 15 : 31);
    if (background < 7) {
      background = 0;
    } else {
      background = 7;
      foreground = 0;
    }
  }
  ctx.Screen.foreground = static_cast<int16_t>(foreground);
  ctx.Screen.background = static_cast<int16_t>(background);
  Screen(ctx).SetColours(foreground, background);
}

uint8_t MakeAttribute(int foreground, int background) {
  if (foreground > 15) {
    foreground -= 16;
    background += 8;
  }
  return static_cast<uint8_t>(background * 16 + foreground);
}

void ShowMessage(ProgramContext& ctx, std::string_view text) {
  if (text.size() > 76) text = text.substr(0, 76);
  int column = 40 - static_cast<int>(text.size() / 2);
  Screen(ctx).GotoColumn(column);
  Screen(ctx).Write(text);
}

void ShowMessageOnRow(ProgramContext& ctx, int row, std::string_view text) {
  Screen(ctx).GotoRow(row);
  ShowMessage(ctx, text);
}

void ClearStatusArea(ProgramContext& ctx, int top, int bottom) {
  if (ctx.Screen.rows < bottom) bottom = ctx.Screen.rows;
  static const std::string blanks(77, ' ');
  for (int row = top; row <= bottom; ++row) {
    Screen(ctx).GotoRowColumn(row, 2);
    Screen(ctx).Write(blanks);
  }
}

void PaintFrame(ProgramContext& ctx, int top, int left, int inner_rows, int inner_width) {
  VirtualScreen& s = Screen(ctx);
  std::string line(static_cast<std::size_t>(inner_width), box::kHorizontal);
  std::string blank(static_cast<std::size_t>(inner_width), ' ');
  s.GotoRowColumn(top, left);
  s.Write(box::kTopLeft + line + box::kTopRight);
  for (int r = 1; r <= inner_rows; ++r) {
    s.GotoRowColumn(top + r, left);
    s.Write(box::kVertical + blank + box::kVertical);
  }
  s.GotoRowColumn(top + inner_rows + 1, left);
  s.Write(box::kBottomLeft + line + box::kBottomRight);
}

void PaintBanner(ProgramContext& ctx) {
  SetColours(ctx, palette::kPlain);
  VirtualScreen& s = Screen(ctx);
  int rows = ctx.Screen.rows;
  s.SetRegion(1, rows);
  s.ClearRegion();
  std::string line(77, box::kHorizontal);
  s.GotoRowColumn(1, 1);
  s.Write(box::kTopLeft + line + box::kTopRight);
  s.GotoRowColumn(rows, 1);
  s.Write(box::kBottomLeft + line + box::kBottomRight);
  for (int row = 2; row <= rows - 1; ++row) {
    s.GotoRowColumn(row, 1);
    s.Write(std::string(1, box::kVertical));
    s.GotoRowColumn(row, 79);
    s.Write(std::string(1, box::kVertical));
  }
  int separator = 0;
  for (int k = 1; k <= 3; ++k) {
    if (ctx.BannerLines[k - 1].empty()) continue;
    s.GotoRow(k + 1);
    ShowMessage(ctx, ctx.BannerLines[k - 1]);
    separator = k + 2;
  }
  if (separator != 0) {
    s.GotoRowColumn(separator, 1);
    s.Write(box::kLeftTee + line + box::kRightTee);
  }
}

void Beep(ProgramContext& ctx, int) { ctx.console->Bell(); }

namespace {

void Poke(ProgramContext& ctx, std::string_view text, int page, int row, int column, const uint8_t* attribute) {
  if (page < 0 || page > 3 || text.empty()) return;
  long long offset = static_cast<long long>(page) * kScreenPageBytes + static_cast<long long>(row - 1) * 160 +
                     static_cast<long long>(column - 1) * 2;
  for (char c : text) {
    if (offset >= 0) {
      Screen(ctx).Poke(static_cast<std::size_t>(offset), static_cast<uint8_t>(c));
      if (attribute) Screen(ctx).Poke(static_cast<std::size_t>(offset) + 1, *attribute);
    }
    offset += 2;
  }
}

}  // namespace

void PutText(ProgramContext& ctx, std::string_view text, int page, int row, int column) {
  Poke(ctx, text, page, row, column, nullptr);
}

void PutTextAttr(ProgramContext& ctx, std::string_view text, int page, int row, int column, uint8_t attribute) {
  Poke(ctx, text, page, row, column, &attribute);
}

void GotoRowColumn(ProgramContext& ctx, int row, int column) { Screen(ctx).GotoRowColumn(row, column); }
void WriteText(ProgramContext& ctx, std::string_view text) { Screen(ctx).Write(text); }
void WriteLine(ProgramContext& ctx, std::string_view text) { Screen(ctx).WriteLine(text); }

}  // namespace tallyman
