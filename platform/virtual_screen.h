// The virtual PC text screen: rows x 80 cells of code-page-437 character and
// attribute bytes laid out as PC screen memory, with the cursor, the scroll
// region and the current colours. Every console operation acts on it; the
// back ends only read it to draw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tallyman {

constexpr int kScreenColumns = 80;
constexpr int kScreenPageBytes = 4096;
constexpr int kScreenPages = 4;

class VirtualScreen {
 public:
  explicit VirtualScreen(int rows = 25);

  int rows() const { return rows_; }
  // Blank screen of the given row count (at least 1), cursor home.
  void Reset(int rows);

  uint8_t CharAt(int row, int column) const;
  uint8_t AttrAt(int row, int column) const;
  // The 80 character bytes of a row.
  std::string RowText(int row) const;
  // The character bytes of columns [from, to] of a row.
  std::string Text(int row, int from, int to) const;

  int cursor_row() const { return cursor_row_; }
  int cursor_column() const { return cursor_column_; }
  bool cursor_visible() const { return cursor_visible_; }
  uint8_t attribute() const { return attribute_; }

  void GotoRowColumn(int row, int column);
  void GotoRow(int row);
  void GotoColumn(int column);
  // Writes at the cursor in the current colours; CR, LF and backspace move the
  // cursor, every other byte is a glyph. Past column 80 the text goes on at
  // the next row; past the bottom of the scroll region the region scrolls up.
  void Write(std::string_view text);
  void WriteLine(std::string_view text = {});
  void ClearRegion();
  void SetRegion(int top, int bottom);
  void ResetRegion();
  void SetColours(int foreground, int background);
  void SetAttribute(uint8_t attribute) { attribute_ = attribute; }
  void SetCursorVisible(bool visible);

  // Screen memory as the PC addresses it: page * 4096 + (row - 1) * 160 +
  // (column - 1) * 2 is a cell's character byte, the next its attribute.
  // Bytes past the memory are dropped.
  void Poke(std::size_t offset, uint8_t byte);

  // Grows whenever anything visible changes, so a back end can skip drawing.
  uint64_t generation() const { return generation_; }

 private:
  std::size_t CellOffset(int row, int column) const;
  void PutGlyph(uint8_t ch);
  void LineFeed();
  void ScrollRegionUp();
  void Touch() { ++generation_; }

  int rows_ = 25;
  std::vector<uint8_t> memory_;
  int cursor_row_ = 1;
  int cursor_column_ = 1;
  bool cursor_visible_ = true;
  uint8_t attribute_ = 0x07;
  int region_top_ = 1;
  int region_bottom_ = 25;
  uint64_t generation_ = 0;
};

}  // namespace tallyman
