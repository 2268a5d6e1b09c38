// Keyboard input and timed waits: the raw key services over the type-ahead
// buffer, the key read of the selection screens, the single-key prompt, the
// pause that a key cuts short, and the standard line input. Every wait
// blocks in the kernel and draws the screen first.
#pragma once

#include <cstdint>
#include <string>

#include "ui/program_context.h"

namespace tallyman {

KeyStroke WaitKey(ProgramContext& ctx);
KeyStroke PeekKey(ProgramContext& ctx);
// The next key as text: empty, one character byte, or 0 and the scan code.
std::string PollKey(ProgramContext& ctx);
void FlushKeys(ProgramContext& ctx);

struct ListKey {
  uint8_t scan = 0;
  std::string text;
};
ListKey ReadListKey(ProgramContext& ctx);

// `allowed` is upper case; Esc returns at once without echo.
uint8_t GetKeyChoice(ProgramContext& ctx, std::string allowed);
void WaitSecondsOrKey(ProgramContext& ctx, int seconds);

// The console's standard line input: echoes at the cursor in the current
// colours, takes Backspace, ends with Enter, then moves to the next row.
std::string ReadStandardLine(ProgramContext& ctx);

}  // namespace tallyman
