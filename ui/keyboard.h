// The keyboard as the screens read it: the raw key services over the
// console's type-ahead buffer, the key read of the selection screens, the
// single-key prompt, the pause that a key cuts short, and the standard line
// input. Every wait blocks in the kernel and draws the screen first, and
// ends at once when a Ctrl+C or a signal comes, saying so (nullopt, false,
// `interrupted`): the step that waited hands that up to the main sequence,
// which ends the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/console.h"

namespace tallyman {

struct ListKey {
  uint8_t scan = 0;
  std::string text;
  bool interrupted = false;  // no key: the wait was interrupted
};

// The keys of one console; a step makes one where it reads keys.
class Keys {
 public:
  explicit Keys(Console& console) : console_(console) {}

  // The next key, waited for.
  std::optional<KeyStroke> Wait();
  // The next key left where it is; none when there is none.
  KeyStroke Peek();
  // The next key as text: empty, one character byte, or 0 and the scan code.
  std::string Poll();
  // Drops the keys typed ahead.
  void Flush();
  // The next key of a selection screen, waited for.
  ListKey ReadListKey();
  // A key of `allowed` (upper case), echoed; Esc returns at once without echo.
  std::optional<uint8_t> Choice(std::string allowed);
  // Waits the seconds or until a key, which it takes; false when interrupted.
  bool WaitSecondsOrKey(int seconds);
  // The console's standard line input: echoes at the cursor in the current
  // colours, takes Backspace, ends with Enter, then moves to the next row.
  std::optional<std::string> ReadLine();

 private:
  // Collects keys, blocking up to timeout_ms for a new one; false when an
  // interruption (Ctrl+C or a signal) is pending.
  bool Collect(int timeout_ms);
  // Waits until a key is there; false when an interruption came first.
  bool BlockForKey();
  // The console clock's tenths of a second, as the pause counts them.
  int Tenths();

  Console& console_;
};

}  // namespace tallyman
