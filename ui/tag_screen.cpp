// The security-level tag screen.
#include "ui/tag_screen.h"

#include "platform/key_decode.h"
#include "sys/error_trap.h"
#include "ui/keyboard.h"
#include "ui/screen.h"

namespace tallyman {
namespace {

// Lets the user tag entries of ctx.session.Levels in a window of eight rows. TagSecurityLevels
// draws the fixed parts and reads keys, ApplyTagKey changes the table or the window, and
// PaintTagRows redraws the rows when it reports a change. The entry under the cursor is always
// window.first + window.cursor - 1, with `first` counted from 0 and `cursor` from 1. Tags go
// straight into the table, so Esc does not undo them.
const char kHelpBar1[] = "          Arrow  = Scroll           [S] = Set All           [C] = Clear All  ";
const char kHelpBar2[] = "                [SPACE]=Toggle                 [ENTER]=Done                  ";

void SetTag(SecurityLevelTable& table, int index, bool tagged) { table.tags[static_cast<std::size_t>(index)] = tagged; }

}  // namespace

void PaintTagRows(ProgramContext& ctx, const ListWindow& window) {
  const SecurityLevelTable& table = ctx.session.Levels;
  for (int r = 1; r <= window.visible_rows; ++r) {
    int index = window.first + r - 1;
    std::string text(static_cast<std::size_t>(window.width), ' ');
    // Rows past the last entry are painted blank, which wipes the page shown before.
    if (index >= 0 && index <= table.last_index) {
      std::string entry = table.entries[index];
      // The mark is put into a copy of the entry, so the table's text stays unchanged. An entry
      // needs at least two characters for this.
      entry[1] = table.tags[static_cast<std::size_t>(index)] ? static_cast<char>(kTagMark) : ' ';
      text = entry.substr(0, window.width);
    }
    text.resize(static_cast<std::size_t>(window.width), ' ');
    PutTextAttr(ctx.out, text, 0, window.top + r, window.left + 1, r == window.cursor ? kCursorAttribute : kListAttribute);
  }
  SetColours(ctx.out, palette::kText);
}

// The letters are tried before the scan code. The paging steps of 8 assume a window of eight
// visible rows.
bool ApplyTagKey(ProgramContext& ctx, ListWindow& w, unsigned char scan_code, const std::string& text) {
  SecurityLevelTable& table = ctx.session.Levels;
  int last = table.last_index;
  if (text == "S" || text == "s") {
    for (int i = 0; i <= last; ++i) SetTag(table, i, true);
    return true;
  }
  if (text == "C" || text == "c") {
    for (int i = 0; i <= last; ++i) SetTag(table, i, false);
    return true;
  }
  switch (scan_code) {
    case scan::kUp:
      // Moving above the top row goes back a page and lands on its bottom row: from first 8,
      // cursor 1 to first 0, cursor 8.
      if (--w.cursor < 1) {
        w.cursor += 8;
        w.first -= 8;
      }
      // Less than a full page was left above, so the window goes to the first entry.
      if (w.first < 0) {
        w.first = 0;
        w.cursor = 1;
      }
      return true;
    case scan::kDown:
      // With no entries there is nothing to move to.
      if (last < 0) return false;
      if (++w.cursor > 8) {
        w.cursor -= 8;
        w.first += 8;
      }
      // Past the end, the last entry becomes the top row. With last 10, Down on entry 10 gives
      // first 10, cursor 1, so the same entry stays selected.
      if (w.first + w.cursor - 1 > last) {
        w.first = last;
        w.cursor = 1;
      }
      return true;
    case scan::kSpace: {
      int index = w.first + w.cursor - 1;
      // Guards the tag access when the table is empty.
      if (index < 0 || index > last) return false;
      SetTag(table, index, !table.tags[static_cast<std::size_t>(index)]);
      return true;
    }
    case scan::kHome:
    case scan::kCtrlHome:
      w.first = 0;
      w.cursor = 1;
      return true;
    case scan::kEnd:
    case scan::kCtrlEnd:
      if (last < 0) return false;
      // Shows a full last page when there is one: last 20 gives first 13, cursor 8. With last 4
      // the list fits, giving first 0, cursor 5.
      if (last >= 8) {
        w.first = last - 7;
        w.cursor = 8;
      } else {
        w.first = 0;
        w.cursor = last + 1;
      }
      return true;
    default: return false;
  }
}

StepResult TagSecurityLevels(ProgramContext& ctx) {
  GotoRowColumn(ctx.out, rows::kHeading, 1);
  SetColours(ctx.out, palette::kText);
  ShowMessage(ctx.out, "Please tag security levels to include");
  ListWindow window;
  PaintFrame(ctx.out, window.top, window.left, window.visible_rows, window.width);
  GotoRowColumn(ctx.out, rows::kHelpBarTop, 2);
  SetColours(ctx.out, palette::kHelpBar);
  WriteText(ctx.out, kHelpBar1);
  GotoRowColumn(ctx.out, rows::kHelpBarBottom, 2);
  WriteText(ctx.out, kHelpBar2);
  PaintTagRows(ctx, window);
  Keys keys(*ctx.out.console);
  while (true) {
    ListKey key = keys.ReadListKey();
    if (key.interrupted) return StepResult::Interrupted;
    // Enter and Esc are handled here because ApplyTagKey returns false for both.
    if (key.scan == scan::kEnter) return StepResult::Continue;
    if (key.scan == scan::kEsc) return StepResult::Cancelled;
    if (ApplyTagKey(ctx, window, key.scan, key.text)) PaintTagRows(ctx, window);
  }
}

}  // namespace tallyman
