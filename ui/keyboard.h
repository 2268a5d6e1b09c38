// Keyboard input and timed waits: the raw key services over the type-ahead
// buffer, the key read of the selection screens, the single-key prompt, the
// pause that a key cuts short, and the standard line input. Every wait
// blocks in the kernel and draws the screen first, and ends at once when a
// Ctrl+C or a signal comes, saying so (nullopt, false, `interrupted`): the
// step that waited hands that up to the main sequence, which ends the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ui/program_context.h"

namespace tallyman {

// The next key, waited for.
std::optional<KeyStroke> WaitKey(ProgramContext& ctx);
// The next key left where it is; none when there is none.
KeyStroke PeekKey(ProgramContext& ctx);
// The next key as text: empty, one character byte, or 0 and the scan code.
std::string PollKey(ProgramContext& ctx);
// Drops the keys typed ahead.
void FlushKeys(ProgramContext& ctx);

struct ListKey {
  uint8_t scan = 0;
  std::string text;
  bool interrupted = false;  // no key: the wait was interrupted
};
// The next key of a selection screen, waited for.
ListKey ReadListKey(ProgramContext& ctx);

// A key of `allowed` (upper case), echoed; Esc returns at once without echo.
std::optional<uint8_t> GetKeyChoice(ProgramContext& ctx, std::string allowed);
// Waits the seconds or until a key, which it takes; false when interrupted.
bool WaitSecondsOrKey(ProgramContext& ctx, int seconds);

// The console's standard line input: echoes at the cursor in the current
// colours, takes Backspace, ends with Enter, then moves to the next row.
std::optional<std::string> ReadStandardLine(ProgramContext& ctx);

}  // namespace tallyman
