// Screen primitives on the headless console: message centring, the status
// area, the banner, colour mapping and direct cell writes.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "ui/screen.h"

namespace tallyman {
namespace {

using testing::Harness;

// Centring rests on integer division: the start column is 40 minus half the shown length, so 37
// characters start at 40 - 18 = 22. Text beyond 76 characters is cut before centring, which is why
// 77 and 200 both start at column 2 and end at column 77.
TEST(ShowMessage, CentresAndCutsTo76) {
  struct Case {
    std::size_t length;
    int start_column;
    std::size_t shown;
  } cases[] = {{0, 40, 0}, {1, 40, 1}, {2, 39, 2}, {37, 22, 37}, {60, 10, 60}, {76, 2, 76}, {77, 2, 76}, {200, 2, 76}};
  for (const Case& c : cases) {
    Harness h;
    SetColours(h.ctx.out, palette::kText);
    std::string text(c.length, 'x');
    // The guard matters because storing a non-null character at index 0 of an empty string is
    // undefined.
    if (c.length > 0) text[0] = 'A';
    ShowMessageOnRow(h.ctx.out, 8, text);
    std::string row = h.Row(8);
    std::size_t first = row.find_first_not_of(' ');
    // An empty message leaves the row blank but still moves the cursor to column 40.
    if (c.shown == 0) {
      EXPECT_EQ(first, std::string::npos);
      EXPECT_EQ(h.console.screen.cursor_column(), 40);
      continue;
    }
    // The row string is indexed from 0 while screen columns count from 1, hence the added one.
    EXPECT_EQ(static_cast<int>(first) + 1, c.start_column) << c.length;
    EXPECT_EQ(row.find_last_not_of(' ') - first + 1, c.shown) << c.length;
    EXPECT_EQ(h.console.screen.cursor_column(), c.start_column + static_cast<int>(c.shown));
  }
}

TEST(ClearStatusArea, BlanksColumns2To78AndStopsAtTheLastRow) {
  Harness h(24);
  PaintBanner(h.ctx);
  SetColours(h.ctx.out, palette::kText);
  // Filling every cell first means the blanks checked below can only come from the clear, not from
  // a fresh screen.
  for (int row = 7; row <= 24; ++row) {
    h.console.screen.GotoRowColumn(row, 2);
    h.console.screen.Write(std::string(77, '#'));
  }
  // Row 30 lies beyond this 24-row screen, so clearing must end at row 24 and leave the cursor
  // there, just past the last blanked column.
  ClearStatusArea(h.ctx.out, 7, 30);
  for (int row = 7; row <= 24; ++row) EXPECT_EQ(h.console.screen.Text(row, 2, 78), std::string(77, ' ')) << row;
  EXPECT_EQ(h.console.screen.cursor_row(), 24);
  EXPECT_EQ(h.console.screen.cursor_column(), 79);

  // A fresh screen is needed because the clear above wiped the frame's bottom row. Stopping at 23
  // keeps that row, and the side borders in columns 1 and 79 lie outside the cleared span.
  Harness g(24);
  PaintBanner(g.ctx);
  ClearStatusArea(g.ctx.out, 7, 23);
  EXPECT_EQ(g.console.screen.CharAt(24, 1), 0xC8) << "the frame's bottom row stays";
  EXPECT_EQ(g.console.screen.CharAt(12, 1), 0xBA);
  EXPECT_EQ(g.console.screen.CharAt(12, 79), 0xBA);
  EXPECT_EQ(g.console.screen.cursor_row(), 23);
  EXPECT_EQ(g.console.screen.cursor_column(), 79);
}

TEST(PaintBanner, FrameLinesAndSeparator) {
  struct Case {
    bool line1, line2, line3;
    int separator;
    int line3_row;
  } cases[] = {{true, true, true, 5, 4}, {true, false, false, 3, 0}, {true, false, true, 5, 4},
               {false, false, false, 0, 0}, {false, true, false, 4, 0}};
  for (const Case& c : cases) {
    Harness h;
    h.ctx.BannerLines[0] = c.line1 ? " ONE " : "";
    h.ctx.BannerLines[1] = c.line2 ? " TWO " : "";
    h.ctx.BannerLines[2] = c.line3 ? " THREE" : "";
    PaintBanner(h.ctx);
    const VirtualScreen& s = h.console.screen;
    EXPECT_EQ(s.CharAt(1, 1), 0xC9);
    EXPECT_EQ(s.Text(1, 2, 78), std::string(77, '\xCD'));
    EXPECT_EQ(s.CharAt(1, 79), 0xBB);
    EXPECT_EQ(s.CharAt(25, 1), 0xC8);
    EXPECT_EQ(s.CharAt(25, 79), 0xBC);
    // The frame is 79 columns wide, leaving column 80 blank.
    EXPECT_EQ(s.CharAt(1, 80), ' ');
    for (int row = 2; row <= 24; ++row) {
      if (row == c.separator) {
        EXPECT_EQ(s.CharAt(row, 1), 0xCC);
        EXPECT_EQ(s.CharAt(row, 40), 0xCD);
        EXPECT_EQ(s.CharAt(row, 79), 0xB9);
      } else {
        EXPECT_EQ(s.CharAt(row, 1), 0xBA) << row;
        EXPECT_EQ(s.CharAt(row, 79), 0xBA) << row;
      }
    }
    if (c.line3_row) {
      EXPECT_EQ(h.Trimmed(c.line3_row), "THREE");
    }
    // Background 1 and foreground 11 give 1 * 16 + 11 = 0x1B. Row 10 is below every separator in
    // the table.
    EXPECT_EQ(s.AttrAt(10, 40), 0x1B) << "7 on 0 shows as light cyan on blue";
  }
}

// In the colour cases only background 0 is remapped: it becomes 1, with 7 turning into 11 and 15
// into 14. In the monochrome cases background 7 forces foreground 0, while background 3 falls to
// 0. Adding 16 to a foreground means blinking and survives both mappings: 31 becomes 30, and 20
// becomes 31.
TEST(SetColours, ColourAndMonochromeMappings) {
  struct Case {
    bool colour;
    int fg, bg;
    int mapped_fg, mapped_bg;
  } cases[] = {
      {true, 7, 0, 11, 1},   {true, 15, 0, 14, 1},  {true, 11, 0, 11, 1}, {true, 0, 7, 0, 7},
      {true, 31, 0, 30, 1},  {true, 4, 2, 4, 2},    {false, 7, 0, 7, 0},  {false, 15, 0, 15, 0},
      {false, 11, 0, 15, 0}, {false, 0, 7, 0, 7},   {false, 20, 3, 31, 0}, {false, 3, 7, 0, 7},
  };
  for (const Case& c : cases) {
    Harness h(25, c.colour);
    SetColours(h.ctx.out, {c.fg, c.bg});
    EXPECT_EQ(h.ctx.out.state.foreground, c.mapped_fg) << c.colour << " " << c.fg << "/" << c.bg;
    EXPECT_EQ(h.ctx.out.state.background, c.mapped_bg) << c.colour << " " << c.fg << "/" << c.bg;
    EXPECT_EQ(h.console.screen.attribute(), MakeAttribute(c.mapped_fg, c.mapped_bg));
    EXPECT_EQ(h.ctx.out.state.rows, 25);
  }
  EXPECT_EQ(MakeAttribute(14, 1), 0x1E);
  EXPECT_EQ(MakeAttribute(0, 7), 0x70);
  // 30 is 16 + 14, so the low bits give 0x1E and the blink adds 0x80.
  EXPECT_EQ(MakeAttribute(30, 1), 0x9E) << "a blinking foreground sets bit 7";
}

TEST(PutText, WritesCellsWithoutMovingTheCursor) {
  Harness h;
  // These cells get a known attribute so the later overwrite at row 3, column 3 can show that it
  // is kept.
  h.console.screen.SetAttribute(0x1E);
  h.console.screen.GotoRowColumn(3, 3);
  h.console.screen.Write("ab");
  h.console.screen.GotoRowColumn(5, 5);
  // The arguments after the text are page, row and column. From column 70, 11 characters fill row
  // 3 through column 80 and the other 19 wrap to row 4.
  PutText(h.ctx.out, std::string(30, 'X'), 0, 3, 70);
  EXPECT_EQ(h.console.screen.Text(3, 70, 80), std::string(11, 'X'));
  EXPECT_EQ(h.console.screen.Text(4, 1, 19), std::string(19, 'X'));
  EXPECT_EQ(h.console.screen.CharAt(4, 20), ' ');
  EXPECT_EQ(h.console.screen.cursor_row(), 5);
  EXPECT_EQ(h.console.screen.cursor_column(), 5);
  PutText(h.ctx.out, "Q", 0, 3, 3);
  EXPECT_EQ(h.console.screen.CharAt(3, 3), 'Q');
  EXPECT_EQ(h.console.screen.AttrAt(3, 3), 0x1E) << "PutText keeps the cell's attribute";

  PutTextAttr(h.ctx.out, "RS", 0, 3, 3, 0x70);
  EXPECT_EQ(h.console.screen.Text(3, 3, 4), "RS");
  EXPECT_EQ(h.console.screen.AttrAt(3, 4), 0x70);

  // An unchanged generation count shows that nothing was written, which comparing cells could miss
  // if a write left the same contents.
  uint64_t before = h.console.screen.generation();
  PutText(h.ctx.out, "zz", 4, 1, 1);
  PutText(h.ctx.out, "zz", -1, 1, 1);
  PutText(h.ctx.out, "", 0, 1, 1);
  EXPECT_EQ(h.console.screen.generation(), before) << "pages outside 0-3 and empty texts write nothing";
  // Page 1 is within range, so unlike the calls above it is not covered by the generation check;
  // only the visible cell is tested.
  PutText(h.ctx.out, "P", 1, 1, 1);
  EXPECT_EQ(h.console.screen.CharAt(1, 1), ' ') << "page 1 is off the visible screen";
}

}  // namespace
}  // namespace tallyman
