// The console interface: the virtual screen, the type-ahead buffer, key
// input, drawing, the tone and the clock. Its back ends are the terminal
// (ncursesw on POSIX), the Win32 console, and a headless one for tests.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/virtual_screen.h"

namespace tallyman {

struct KeyStroke {
  uint8_t character = 0;
  uint8_t scan = 0;
  bool operator==(const KeyStroke&) const = default;
};

struct LocalDateTime {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

class Console {
 public:
  virtual ~Console() = default;

  // The display's row count and whether it shows colour.
  virtual int DisplayRows() const = 0;
  virtual bool HasColour() const = 0;
  // Whether the window goes when the program ends: a console of its own,
  // as Windows makes for a program started from Explorer. The screens then
  // wait for a key before they end, so that their last words can be read.
  virtual bool ClosesWithTheProgram() const { return false; }

  // Adds the keys typed so far to the type-ahead buffer. When there were
  // none, blocks for at most timeout_ms (forever when negative) until a new
  // key comes or an interruption is pending; never spins. A timeout of 0
  // only collects.
  virtual void CollectKeys(int timeout_ms) = 0;

  // Draws the virtual screen. At a wait point it is always drawn; during long
  // work (wait_point false) at most about 30 times a second.
  virtual void Present(bool wait_point) = 0;

  virtual void Bell() = 0;

  // The timer key waits are measured by: seconds since midnight, with
  // fractions (the host's local time; a test console's own clock). The
  // calendar is the host's alone (Host::LocalNow).
  virtual double SecondsSinceMidnight() = 0;

  // Ends the session on the display: restores the terminal and leaves the
  // last screen visible with the cursor on the line below it.
  virtual void Shutdown() = 0;

  VirtualScreen screen;
  std::deque<KeyStroke> typeahead;
};

}  // namespace tallyman
