// The virtual PC text screen: cell memory, cursor, scroll region and colours.
#include "platform/virtual_screen.h"

#include <algorithm>

namespace tallyman {

// Keeps a PC text screen in memory as character and attribute bytes, 160 to a row, and moves a
// cursor over it. Write sends glyphs through PutGlyph; wrapping and line ends meet in LineFeed,
// which scrolls the region when the cursor is on its bottom row. Rows and columns count from 1 and
// the setters clamp them, so the private writers index memory_ without checks. Touch advances the
// count by which a back end sees that a redraw is due.
VirtualScreen::VirtualScreen(int rows) { Reset(rows); }

void VirtualScreen::Reset(int rows) {
  rows_ = std::max(rows, 1);
  // Four pages make 16,384 bytes, of which 25 rows show 4,000; the rest can still be reached by
  // Poke. More than 102 rows need a larger buffer.
  std::size_t bytes = std::max<std::size_t>(kScreenPages * kScreenPageBytes,
                                            static_cast<std::size_t>(rows_) * kScreenColumns * 2);
  memory_.assign(bytes, 0);
  for (std::size_t i = 0; i < bytes; i += 2) {
    memory_[i] = ' ';
    memory_[i + 1] = 0x07;
  }
  cursor_row_ = 1;
  cursor_column_ = 1;
  cursor_visible_ = true;
  attribute_ = 0x07;
  region_top_ = 1;
  region_bottom_ = rows_;
  Touch();
}

std::size_t VirtualScreen::CellOffset(int row, int column) const {
  // Row 2, column 3 gives 160 + 4 = 164. Nothing is checked here, so callers pass positions inside
  // the screen.
  return static_cast<std::size_t>(row - 1) * kScreenColumns * 2 + static_cast<std::size_t>(column - 1) * 2;
}

uint8_t VirtualScreen::CharAt(int row, int column) const {
  if (row < 1 || row > rows_ || column < 1 || column > kScreenColumns) return ' ';
  return memory_[CellOffset(row, column)];
}

uint8_t VirtualScreen::AttrAt(int row, int column) const {
  if (row < 1 || row > rows_ || column < 1 || column > kScreenColumns) return 0x07;
  return memory_[CellOffset(row, column) + 1];
}

std::string VirtualScreen::RowText(int row) const { return Text(row, 1, kScreenColumns); }

std::string VirtualScreen::Text(int row, int from, int to) const {
  std::string text;
  for (int column = from; column <= to; ++column) text.push_back(static_cast<char>(CharAt(row, column)));
  return text;
}

void VirtualScreen::GotoRowColumn(int row, int column) {
  cursor_row_ = std::clamp(row, 1, rows_);
  cursor_column_ = std::clamp(column, 1, kScreenColumns);
  Touch();
}

void VirtualScreen::GotoRow(int row) { GotoRowColumn(row, cursor_column_); }
void VirtualScreen::GotoColumn(int column) { GotoRowColumn(cursor_row_, column); }

void VirtualScreen::ScrollRegionUp() {
  // Going from the top down, each row is copied before it is overwritten. A region of one row
  // copies nothing and is just blanked.
  for (int row = region_top_; row < region_bottom_; ++row) {
    std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(CellOffset(row + 1, 1)), kScreenColumns * 2,
                memory_.begin() + static_cast<std::ptrdiff_t>(CellOffset(row, 1)));
  }
  std::size_t last = CellOffset(region_bottom_, 1);
  for (int column = 0; column < kScreenColumns; ++column) {
    memory_[last + column * 2] = ' ';
    memory_[last + column * 2 + 1] = attribute_;
  }
}

void VirtualScreen::LineFeed() {
  // Only the region's bottom row scrolls. A cursor below the region moves down to the last screen
  // row and stays there.
  if (cursor_row_ == region_bottom_) {
    ScrollRegionUp();
  } else if (cursor_row_ < rows_) {
    ++cursor_row_;
  }
}

void VirtualScreen::PutGlyph(uint8_t ch) {
  std::size_t at = CellOffset(cursor_row_, cursor_column_);
  memory_[at] = ch;
  memory_[at + 1] = attribute_;
  // Wraps at once, not at the next glyph: WriteLine with exactly 80 characters therefore moves
  // down two rows.
  if (++cursor_column_ > kScreenColumns) {
    cursor_column_ = 1;
    LineFeed();
  }
}

void VirtualScreen::Write(std::string_view text) {
  for (char c : text) {
    auto ch = static_cast<uint8_t>(c);
    switch (ch) {
      case '\r': cursor_column_ = 1; break;
      case '\n': LineFeed(); break;
      case '\b':
        if (cursor_column_ > 1) --cursor_column_;
        break;
      // The bell byte leaves no glyph and does not move the cursor.
      case 7: break;
      default: PutGlyph(ch);
    }
  }
  Touch();
}

void VirtualScreen::WriteLine(std::string_view text) {
  Write(text);
  cursor_column_ = 1;
  LineFeed();
  Touch();
}

void VirtualScreen::ClearRegion() {
  for (int row = region_top_; row <= region_bottom_; ++row) {
    std::size_t at = CellOffset(row, 1);
    for (int column = 0; column < kScreenColumns; ++column) {
      memory_[at + column * 2] = ' ';
      memory_[at + column * 2 + 1] = attribute_;
    }
  }
  cursor_row_ = region_top_;
  cursor_column_ = 1;
  Touch();
}

void VirtualScreen::SetRegion(int top, int bottom) {
  top = std::clamp(top, 1, rows_);
  // Clamped against the new top, so the region has at least one row: 10 and 5 give rows 10 to 10.
  bottom = std::clamp(bottom, top, rows_);
  region_top_ = top;
  region_bottom_ = bottom;
  cursor_row_ = top;
  cursor_column_ = 1;
  Touch();
}

void VirtualScreen::ResetRegion() { SetRegion(1, rows_); }

void VirtualScreen::SetColours(int foreground, int background) {
  // Foregrounds 16 to 31 are the blinking forms of 0 to 15: 30 on background 1 gives 0x80 + 0x10 +
  // 0x0E = 0x9E. Cells already written keep their colours.
  int blink = (foreground & 16) ? 0x80 : 0;
  attribute_ = static_cast<uint8_t>(blink | ((background & 7) << 4) | (foreground & 15));
}

void VirtualScreen::SetCursorVisible(bool visible) {
  cursor_visible_ = visible;
  Touch();
}

void VirtualScreen::Poke(std::size_t offset, uint8_t byte) {
  if (offset >= memory_.size()) return;
  memory_[offset] = byte;
  Touch();
}

}  // namespace tallyman
