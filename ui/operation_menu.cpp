// The balance-operation menu.
#include "ui/operation_menu.h"

#include "core/operations.h"
#include "platform/key_decode.h"
#include "sys/error_trap.h"
#include "ui/keyboard.h"
#include "ui/list_window.h"
#include "ui/screen.h"

namespace tallyman {

namespace {

// Runs the nine-row menu. Each row's text carries its own mark in its second character, so the
// array of rows is both what is drawn and the record of the choice. ChooseOperation paints the
// fixed parts once, then reads a key, changes the rows or the cursor and repaints the rows until
// Enter, Esc or an interruption ends the loop.
const char kHelpBar[] = "      Arrows = Scroll           [SPACE] = Toggle          [ENTER] = Done     ";

// Needs window.visible_rows to be at most nine. The colours are set back to kText at the end
// because the help bar's colours may still be in force.
void PaintMenuRows(ProgramContext& ctx, const std::array<std::string, 9>& rows, const ListWindow& window) {
  for (int r = 1; r <= window.visible_rows; ++r) {
    PutTextAttr(ctx.out, rows[r - 1].substr(0, window.width), 0, window.top + r, window.left + 1,
                r == window.cursor ? kCursorAttribute : kListAttribute);
  }
  SetColours(ctx.out, palette::kText);
}

}  // namespace

StepResult ChooseOperation(ProgramContext& ctx) {
  std::array<std::string, 9> rows;
  // Index 1 is the blank between the brackets, where the mark goes.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = std::string("( )-") + OperationMenu()[i].text;
  ListWindow window{10, 24, 9, 28, 0, 1};

  ClearStatusArea(ctx.out, rows::kStatusTop, rows::kStatusBottom);
  GotoRowColumn(ctx.out, rows::kHeading, 1);
  SetColours(ctx.out, palette::kText);
  ShowMessage(ctx.out, "Please select balance operations");
  PaintFrame(ctx.out, window.top, window.left, window.visible_rows, window.width);
  GotoRowColumn(ctx.out, rows::kHelpBarBottom, 2);
  SetColours(ctx.out, palette::kHelpBar);
  WriteText(ctx.out, kHelpBar);
  // Cleared up front so that leaving by Esc or an interruption reports nothing marked, even after
  // Space has set ctx.Operation.
  ctx.OperationMarked = false;
  PaintMenuRows(ctx, rows, window);

  Keys keys(*ctx.out.console);
  while (true) {
    ListKey key = keys.ReadListKey();
    if (key.interrupted) return StepResult::Interrupted;
    switch (key.scan) {
      case scan::kUp:
        if (window.cursor > 1) --window.cursor;
        break;
      case scan::kDown: window.cursor = window.cursor == 9 ? 1 : window.cursor + 1; break;
      case scan::kSpace: {
        std::string& row = rows[window.cursor - 1];
        bool was_marked = row[1] != ' ';
        // Clearing all rows first keeps at most one mark. was_marked is read before this, or a
        // second Space could not take the mark off.
        for (std::string& other : rows) other[1] = ' ';
        if (!was_marked) {
          row[1] = static_cast<char>(kTagMark);
          ctx.Operation = OperationMenu()[static_cast<std::size_t>(window.cursor - 1)].operation;
        }
        break;
      }
      case scan::kEnd:
      case scan::kCtrlEnd: window.cursor = 9; break;
      case scan::kHome:
      case scan::kCtrlHome: window.cursor = 1; break;
      case scan::kEsc: return StepResult::Cancelled;
      case scan::kEnter: {
        ctx.OperationMarked = false;
        // Taking a mark off leaves the old ctx.Operation in place, so only OperationMarked tells
        // whether it counts.
        for (std::size_t i = 0; i < rows.size(); ++i) {
          if (rows[i][1] != ' ') {
            ctx.OperationMarked = true;
            ctx.Operation = OperationMenu()[i].operation;
            break;
          }
        }
        return StepResult::Continue;
      }
      default: break;
    }
    PaintMenuRows(ctx, rows, window);
  }
}

}  // namespace tallyman
