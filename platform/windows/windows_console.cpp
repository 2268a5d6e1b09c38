// The Win32 console back end: the virtual screen written into the console's
// window cells, keys read as console input events, the bell, the clock,
// and the end of a run that leaves the last screen in place.
#include "platform/windows/windows_console.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/cp437.h"
#include "platform/host.h"
#include "platform/interrupts.h"
#include "platform/key_decode.h"
#include "platform/windows/windows_wake.h"

namespace tallyman {
namespace {

constexpr int kColumns = 80, kLeastRows = 24;

// The window's edges are inclusive, hence the + 1: columns 0 to 79 make 80. On failure the
// arguments keep what the caller put in them.
bool WindowSize(HANDLE output, int& width, int& height, short& top) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(output, &info)) return false;
  width = info.srWindow.Right - info.srWindow.Left + 1;
  height = info.srWindow.Bottom - info.srWindow.Top + 1;
  top = info.srWindow.Top;
  return true;
}

// Keys are matched by key code first, because arrows and function keys carry character 0. What is
// left goes by character: ASCII as it is, others as their code page 437 byte. Shift pressed alone,
// or a character that page lacks, gives nothing.
std::optional<KeyStroke> KeyForEvent(const KEY_EVENT_RECORD& key) {
  const bool ctrl = key.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED);
  switch (key.wVirtualKeyCode) {
    case VK_UP: return KeyForNamed(NamedKey::Up);
    case VK_DOWN: return KeyForNamed(NamedKey::Down);
    case VK_LEFT: return KeyForNamed(NamedKey::Left);
    case VK_RIGHT: return KeyForNamed(NamedKey::Right);
    case VK_HOME: return KeyForNamed(ctrl ? NamedKey::CtrlHome : NamedKey::Home);
    case VK_END: return KeyForNamed(ctrl ? NamedKey::CtrlEnd : NamedKey::End);
    case VK_PRIOR: return KeyForNamed(NamedKey::PgUp);
    case VK_NEXT: return KeyForNamed(NamedKey::PgDn);
    case VK_INSERT: return KeyForNamed(NamedKey::Insert);
    case VK_DELETE: return KeyForNamed(NamedKey::Delete);
    case VK_BACK: return KeyForNamed(NamedKey::Backspace);
    case VK_RETURN: return KeyForNamed(NamedKey::Enter);
    // Esc arrives as its key code, with character 0 on some consoles.
    case VK_ESCAPE: return KeyForCharacter(27);
    default: break;
  }
  if (key.wVirtualKeyCode >= VK_F1 && key.wVirtualKeyCode <= VK_F10) {
    // The second argument is the function key's number: F3 is VK_F1 + 2 and gives 3.
    return KeyForNamed(NamedKey::F1, key.wVirtualKeyCode - VK_F1 + 1);
  }
  wchar_t c = key.uChar.UnicodeChar;
  if (c == 0) return std::nullopt;
  if (c < 128) return KeyForCharacter(static_cast<uint8_t>(c));
  if (std::optional<uint8_t> byte = UnicodeToCp437(static_cast<char32_t>(c))) return KeyForCharacter(*byte);
  return std::nullopt;
}

}  // namespace

bool WindowsConsole::CheckTerminal(std::string& message) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  int width = 0, height = 0;
  short top = 0;
  // This fails when the output is redirected to a file or a pipe, which has no window to measure.
  if (!WindowSize(output, width, height, top)) {
    message = "TALLYMAN needs a console of at least 80 columns by 24 rows.";
    return false;
  }
  if (width < kColumns || height < kLeastRows) {
    message = "TALLYMAN needs 80 columns by 24 rows; this console has " + std::to_string(width) + " by " +
              std::to_string(height) + ".";
    return false;
  }
  return true;
}

WindowsConsole::WindowsConsole() {
  input_ = GetStdHandle(STD_INPUT_HANDLE);
  output_ = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  GetConsoleMode(input_, &mode);
  // Shutdown puts this mode back. With processed input off, Ctrl+C arrives as character 3, which
  // ReadPendingKeys turns into an interruption.
  saved_input_mode_ = mode;
  // Keys one at a time, without echo; window size changes come as events.
  SetConsoleMode(input_, (mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT)) |
                             ENABLE_WINDOW_INPUT);
  int width = 0, height = 0;
  WindowSize(output_, width, height, top_);
  // If the window cannot be read, height is still 0 and 24 rows are used; a window of 50 rows
  // gives 50. The number then stays fixed for the run, and Draw cuts off what a smaller window
  // cannot show.
  rows_ = std::max(height, kLeastRows);
  active_ = true;
  screen.Reset(rows_);
}

WindowsConsole::~WindowsConsole() { Shutdown(); }

// A console no other process is attached to (no cmd, no PowerShell) was
// made for this program and closes with it.
bool WindowsConsole::ClosesWithTheProgram() const {
  DWORD processes[2] = {};
  // The result is the number of attached processes even when it exceeds the array's two places; a
  // failure gives 0 and so counts as false.
  return GetConsoleProcessList(processes, 2) == 1;
}

void WindowsConsole::Draw() {
  last_draw_ms_ = TheClock().MonotonicMs();
  int width = 0, height = 0;
  // The window is measured at each draw, since scrolling or resizing moves top_. A resize stays
  // noted until a measurement succeeds.
  if (WindowSize(output_, width, height, top_) && resized_) resized_ = false;
  const int shown_rows = std::min(screen.rows(), height > 0 ? height : rows_);
  std::vector<CHAR_INFO> cells(static_cast<std::size_t>(shown_rows) * kColumns);
  for (int row = 1; row <= shown_rows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      // Screen rows and columns count from 1 and the cells from 0: row 2, column 1 is cell 80. The
      // mask below drops the attribute's top bit, so 0x9F is drawn as 0x1F.
      CHAR_INFO& cell = cells[static_cast<std::size_t>(row - 1) * kColumns + (column - 1)];
      cell.Char.UnicodeChar = static_cast<WCHAR>(Cp437ToUnicode(screen.CharAt(row, column)));
      // The console's attribute bits are the PC's: blue, green, red,
      // intensity, then the same for the background.
      cell.Attributes = static_cast<WORD>(screen.AttrAt(row, column) & 0x7F);
    }
  }
  // The area's edges are inclusive: 25 rows from buffer row 100 fill rows 100 to 124.
  SMALL_RECT area{0, top_, static_cast<SHORT>(kColumns - 1), static_cast<SHORT>(top_ + shown_rows - 1)};
  WriteConsoleOutputW(output_, cells.data(), COORD{kColumns, static_cast<SHORT>(shown_rows)}, COORD{0, 0}, &area);
  CONSOLE_CURSOR_INFO cursor{};
  GetConsoleCursorInfo(output_, &cursor);
  cursor.bVisible = screen.cursor_visible() ? TRUE : FALSE;
  SetConsoleCursorInfo(output_, &cursor);
  // The cursor is held inside what was drawn: on row 28 with 25 rows shown, it is placed on the
  // 25th.
  SetConsoleCursorPosition(output_, COORD{static_cast<SHORT>(std::min(screen.cursor_column(), kColumns) - 1),
                                          static_cast<SHORT>(top_ + std::min(screen.cursor_row(), shown_rows) - 1)});
  drawn_generation_ = screen.generation();
}

void WindowsConsole::Present(bool wait_point) {
  if (!active_) return;
  if (screen.generation() == drawn_generation_ && !resized_) return;
  // A change passed over here is not lost: drawn_generation_ stays behind, so a later call still
  // sees a difference and draws it.
  if (!wait_point && TheClock().MonotonicMs() - last_draw_ms_ < kDrawEveryMs) return;
  Draw();
}

bool WindowsConsole::ReadPendingKeys() {
  bool any = false;
  while (true) {
    DWORD waiting = 0;
    // ReadConsoleInputW blocks on an empty queue, so the count is asked before each read.
    if (!GetNumberOfConsoleInputEvents(input_, &waiting) || waiting == 0) break;
    INPUT_RECORD record{};
    DWORD read = 0;
    if (!ReadConsoleInputW(input_, &record, 1, &read) || read == 0) break;
    if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
      resized_ = true;
      continue;
    }
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    // Ctrl+C is an interruption, as the control handler gives it elsewhere.
    if (key.uChar.UnicodeChar == 3) {
      // This does not count as a key: the caller learns of it from PendingInterrupt, and the
      // events behind it are still read.
      RequestInterrupt(2);
      continue;
    }
    if (std::optional<KeyStroke> stroke = KeyForEvent(key)) {
      // A held key can come as one event with a repeat count: 3 gives three keystrokes, and 0
      // still gives one.
      for (WORD n = 0; n < std::max<WORD>(1, key.wRepeatCount); ++n) typeahead.push_back(*stroke);
      any = true;
    }
  }
  return any;
}

// A timeout of 0 only polls, a negative one waits without limit, and a positive one ends at the
// deadline. A key or an interruption ends the wait sooner.
void WindowsConsole::CollectKeys(int timeout_ms) {
  if (!active_) return;
  if (ReadPendingKeys() || timeout_ms == 0) {
    if (resized_) Present(true);
    return;
  }
  const int64_t deadline = TheClock().MonotonicMs() + (timeout_ms < 0 ? 0 : timeout_ms);
  while (PendingInterrupt() == 0) {
    DWORD wait = INFINITE;
    if (timeout_ms >= 0) {
      // Events that give no key, such as a key release, also wake the wait, so the time left is
      // worked out anew: 200 ms into a wait of 500, it goes on for 300.
      const int64_t left = deadline - TheClock().MonotonicMs();
      if (left <= 0) return;
      wait = static_cast<DWORD>(left);
    }
    HANDLE handles[2] = {input_, InterruptWakeEvent()};
    // Without a wake event only the input handle is waited on. A wake event stays set until
    // ClearInterrupt, and the loop's condition then ends the wait.
    WaitForMultipleObjects(handles[1] ? 2 : 1, handles, FALSE, wait);
    bool got = ReadPendingKeys();
    if (resized_) Present(true);
    if (got) return;
  }
}

void WindowsConsole::Bell() {
  if (active_) MessageBeep(MB_OK);
}

double WindowsConsole::SecondsSinceMidnight() { return TheClock().SecondsSinceMidnight(); }


void WindowsConsole::Shutdown() {
  if (!active_) return;
  // Draw is called directly, since Present could hold the last change back. It must come before
  // active_ is cleared, which makes a second call, such as the destructor's, do nothing.
  Draw();
  active_ = false;
  SetConsoleMode(input_, saved_input_mode_);
  // The last screen stays in the window; the cursor goes to the row below
  // it, where the prompt comes back.
  CONSOLE_CURSOR_INFO cursor{};
  GetConsoleCursorInfo(output_, &cursor);
  cursor.bVisible = TRUE;
  SetConsoleCursorInfo(output_, &cursor);
  SetConsoleCursorPosition(output_, COORD{0, static_cast<SHORT>(top_ + std::min(screen.rows(), rows_) - 1)});
}

}  // namespace tallyman
