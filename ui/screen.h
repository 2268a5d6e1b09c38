// Screen primitives: the display probe and colour mapping, the centred
// message line, blanking the status area, double-line boxes, the banner, the
// tone and direct writes into screen cells.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/program_context.h"

namespace tallyman {

namespace box {
constexpr char kTopLeft = '\xC9', kTopRight = '\xBB', kBottomLeft = '\xC8', kBottomRight = '\xBC',
               kHorizontal = '\xCD', kVertical = '\xBA', kLeftTee = '\xCC', kRightTee = '\xB9';
}

// The colours a step asks for; SetColours maps them to the display.
struct Colours {
  int foreground, background;
};
// The screens' colours, by what they draw.
namespace palette {
constexpr Colours kText{15, 0};     // messages, prompts and frames: bright white on black
constexpr Colours kDone{11, 0};     // a step done, and what the confirmation repeats: light cyan
constexpr Colours kHelpBar{0, 7};   // the help bars under the lists: black on grey
constexpr Colours kPlain{7, 0};     // grey on black, as the console is left
}  // namespace palette

// The rows the steps share, below the banner.
namespace rows {
constexpr int kBbsName = 6;                         // the BBS's name
constexpr int kStatusTop = 7, kStatusBottom = 23;   // the area each step clears
constexpr int kHeading = 8;                         // what the step is doing
constexpr int kOutcome = 12;                        // how a step or the pass ended
constexpr int kHelpBarTop = 22, kHelpBarBottom = 23;  // the help bars under a list
}  // namespace rows

// Reads the display's rows (24 when it cannot say) and whether it has colour.
void ProbeVideo(ScreenWriter& out);
// Sets the colours for what is written next, mapped for a colour display
// (bright on blue) or a monochrome one; the display is probed once, at the
// first call.
void SetColours(ScreenWriter& out, Colours colours);
// A cell attribute from colours: a foreground above 15 blinks.
uint8_t MakeAttribute(int foreground, int background);
// Shows the text centred on the cursor's row, cut to 76 characters.
void ShowMessage(ScreenWriter& out, std::string_view text);
// Moves the cursor to `row` and shows the text centred there.
void ShowMessageOnRow(ScreenWriter& out, int row, std::string_view text);
// Blanks columns 2 to 78 of the rows from `top` to `bottom` (at most the last).
void ClearStatusArea(ScreenWriter& out, int top, int bottom);
// A double-line box around an area of the given inner size.
void PaintFrame(ScreenWriter& out, int top, int left, int inner_rows, int inner_width);
// Clears the screen and draws the outer frame with the banner's lines.
void PaintBanner(ProgramContext& ctx);
// Sounds the console's bell (the frequency is what the tone once took).
void Beep(ScreenWriter& out, int frequency);
// Writes characters (and, with PutTextAttr, their attribute) straight into
// the cells of a screen page, without moving the cursor.
void PutText(ScreenWriter& out, std::string_view text, int page, int row, int column);
void PutTextAttr(ScreenWriter& out, std::string_view text, int page, int row, int column, uint8_t attribute);

// Console operations at the cursor: move it, write there, end the line.
void GotoRowColumn(ScreenWriter& out, int row, int column);
void WriteText(ScreenWriter& out, std::string_view text);
void WriteLine(ScreenWriter& out, std::string_view text = {});

}  // namespace tallyman
