// Screen primitives over the virtual screen.
#include "ui/screen.h"

#include <algorithm>

namespace tallyman {
namespace {

// Draws on the console's virtual screen in two ways: at the cursor in the current colours, or
// straight into cells by byte offset. ScreenState holds the probed size and the mapped colours,
// and a row count of 0 means not probed yet. SetColours does the probe on its first call, so it or
// ProbeVideo has to run before anything that relies on the row count, such as ClearStatusArea.
VirtualScreen& Screen(ScreenWriter& out) { return out.console->screen; }

}  // namespace

void ProbeVideo(ScreenWriter& out) {
  // Capped so that the count fits the 16-bit field.
  out.state.rows = static_cast<int16_t>(std::min(out.console->DisplayRows(), 32767));
  // Also keeps the count from staying 0, which would make SetColours probe again at each call.
  if (out.state.rows < 2) out.state.rows = 24;
  out.state.colour = out.console->HasColour();
}

void SetColours(ScreenWriter& out, Colours colours) {
  if (out.state.rows == 0) ProbeVideo(out);
  int foreground = colours.foreground, background = colours.background;
  if (out.state.colour) {
    // Only these values are remapped and others pass through: kText {15, 0} becomes 14 on 1, while
    // kHelpBar {0, 7} stays as it is.
    if (foreground == 31) foreground = 30;
    else if (foreground == 15) foreground = 14;
    else if (foreground == 7) foreground = 11;
    if (background == 0) background = 1;
  } else {
    // Three levels remain: normal, bright and blinking. kDone's 11 becomes 15, for example.
    foreground = foreground <= 7 ? 7 : (foreground <= 15 ? 15 : 31);
    // A background of 7 or more becomes reverse video, black on 7, whatever the foreground was.
    if (background < 7) {
      background = 0;
    } else {
      background = 7;
      foreground = 0;
    }
  }
  out.state.foreground = static_cast<int16_t>(foreground);
  out.state.background = static_cast<int16_t>(background);
  Screen(out).SetColours(foreground, background);
}

uint8_t MakeAttribute(int foreground, int background) {
  if (foreground > 15) {
    // Blink moves to the top bit of the background half: 30 on 1 becomes 14 on 9, which gives
    // 0x9E. Backgrounds must be 0 to 7 for the result to fit.
    foreground -= 16;
    background += 8;
  }
  return static_cast<uint8_t>(background * 16 + foreground);
}

void ShowMessage(ScreenWriter& out, std::string_view text) {
  if (text.size() > 76) text = text.substr(0, 76);
  // The longest text, 76 characters, starts at column 2 and ends at 77, inside the outer frame.
  // Five characters start at column 38.
  int column = 40 - static_cast<int>(text.size() / 2);
  Screen(out).GotoColumn(column);
  Screen(out).Write(text);
}

void ShowMessageOnRow(ScreenWriter& out, int row, std::string_view text) {
  Screen(out).GotoRow(row);
  ShowMessage(out, text);
}

void ClearStatusArea(ScreenWriter& out, int top, int bottom) {
  // Before the probe the row count is 0, so nothing would be blanked.
  if (out.state.rows < bottom) bottom = out.state.rows;
  static const std::string blanks(77, ' ');
  for (int row = top; row <= bottom; ++row) {
    Screen(out).GotoRowColumn(row, 2);
    Screen(out).Write(blanks);
  }
}

// The box takes two more rows and columns than the inner size, and `top` and `left` are its
// corner. The inside is blanked too.
void PaintFrame(ScreenWriter& out, int top, int left, int inner_rows, int inner_width) {
  VirtualScreen& s = Screen(out);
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
  ScreenWriter& out = ctx.out;
  // Comes before the row count is read, since this call may be the one that probes it.
  SetColours(out, palette::kPlain);
  VirtualScreen& s = Screen(out);
  int rows = out.state.rows;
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
    ShowMessage(out, ctx.BannerLines[k - 1]);
    // The line goes under the last banner line that has text: with only the first it is row 3,
    // with the third it is row 5, even if the second is empty.
    separator = k + 2;
  }
  if (separator != 0) {
    s.GotoRowColumn(separator, 1);
    s.Write(box::kLeftTee + line + box::kRightTee);
  }
}

void Beep(ScreenWriter& out, int) { out.console->Bell(); }

namespace {

void Poke(ScreenWriter& out, std::string_view text, int page, int row, int column, const uint8_t* attribute) {
  if (page < 0 || page > 3 || text.empty()) return;
  // Each cell is a character byte and an attribute byte, 160 bytes a row. Row 12, column 40 of
  // page 0 is 11 * 160 + 78 = 1838. Text too long for its row runs on into the next.
  long long offset = static_cast<long long>(page) * kScreenPageBytes + static_cast<long long>(row - 1) * 160 +
                     static_cast<long long>(column - 1) * 2;
  for (char c : text) {
    // Cells before the start of the screen are skipped, but the rest of the text is still written:
    // at row 1, column 0 only the first character is lost.
    if (offset >= 0) {
      Screen(out).Poke(static_cast<std::size_t>(offset), static_cast<uint8_t>(c));
      if (attribute) Screen(out).Poke(static_cast<std::size_t>(offset) + 1, *attribute);
    }
    offset += 2;
  }
}

}  // namespace

void PutText(ScreenWriter& out, std::string_view text, int page, int row, int column) {
  // With no attribute the cells keep the colours they have.
  Poke(out, text, page, row, column, nullptr);
}

void PutTextAttr(ScreenWriter& out, std::string_view text, int page, int row, int column, uint8_t attribute) {
  Poke(out, text, page, row, column, &attribute);
}

void GotoRowColumn(ScreenWriter& out, int row, int column) { Screen(out).GotoRowColumn(row, column); }
void WriteText(ScreenWriter& out, std::string_view text) { Screen(out).Write(text); }
void WriteLine(ScreenWriter& out, std::string_view text) { Screen(out).WriteLine(text); }

}  // namespace tallyman
