// The ncursesw back end: the virtual screen drawn on the terminal, keys
// decoded into PC keystrokes, the bell, the system clock, and the end of a
// run that leaves the last screen in the terminal's normal screen.
#include "platform/terminal_console.h"

#ifndef _XOPEN_SOURCE_EXTENDED
// Shows the virtual screen through ncursesw and puts what is typed into typeahead as PC
// keystrokes. The constructor opens the curses session and sizes the screen; after that Present
// compares the screen's generation with the last one drawn and calls Draw when they differ.
// CollectKeys waits for the keyboard and the interrupt descriptor together, and redraws when
// ReadPendingKeys has noted a resize. Shutdown ends the session and prints the last screen as
// ordinary output; with active_ cleared, Present, CollectKeys and Bell then do nothing. The define
// must precede curses.h, which then declares the wide-character calls.
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <curses.h>
#include <term.h>
// term.h names terminfo capabilities as macros; these clash with our own names.
#undef cursor_visible
#undef columns
#undef lines

#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "platform/cp437.h"
#include "platform/host.h"
#include "platform/interrupts.h"
#include "platform/key_decode.h"

namespace tallyman {
namespace {

// Key codes of our own for the sequences ncurses may not know.
constexpr int kCodeCtrlHome = KEY_MAX + 1;
constexpr int kCodeCtrlEnd = KEY_MAX + 2;

// DOS numbers blue, green, red in bits 0, 1, 2; curses numbers red, green, blue.
short CursesColour(int dos) {
  // Swaps bits 0 and 2 and keeps bit 1: DOS blue 1 becomes 4, red 4 becomes 1, cyan 3 becomes 6.
  // The brightness bit is dropped, so callers add it themselves.
  int low = dos & 7;
  return static_cast<short>(((low & 1) << 2) | (low & 2) | ((low & 4) >> 2));
}

void BindKey(const char* terminfo_name, const char* fallback, int code) {
  char* sequence = tigetstr(const_cast<char*>(terminfo_name));
  // tigetstr gives null for an absent capability and -1 for a name that is not a string
  // capability; neither may be bound.
  if (sequence && sequence != reinterpret_cast<char*>(-1)) define_key(sequence, code);
  // Bound as well as the terminfo sequence, since a terminal may send something other than its
  // description says.
  define_key(fallback, code);
}

std::optional<KeyStroke> KeyForCursesCode(int code) {
  switch (code) {
    case KEY_UP: return KeyForNamed(NamedKey::Up);
    case KEY_DOWN: return KeyForNamed(NamedKey::Down);
    case KEY_LEFT: return KeyForNamed(NamedKey::Left);
    case KEY_RIGHT: return KeyForNamed(NamedKey::Right);
    case KEY_HOME:
    // KEY_A1, KEY_C1, KEY_A3 and KEY_C3 are the corners of the numeric keypad, which carry these
    // functions on a PC.
    case KEY_A1: return KeyForNamed(NamedKey::Home);
    case KEY_END:
    case KEY_C1: return KeyForNamed(NamedKey::End);
    case KEY_PPAGE:
    case KEY_A3: return KeyForNamed(NamedKey::PgUp);
    case KEY_NPAGE:
    case KEY_C3: return KeyForNamed(NamedKey::PgDn);
    case KEY_IC: return KeyForNamed(NamedKey::Insert);
    case KEY_DC: return KeyForNamed(NamedKey::Delete);
    case KEY_BACKSPACE: return KeyForNamed(NamedKey::Backspace);
    case KEY_ENTER: return KeyForNamed(NamedKey::Enter);
    case kCodeCtrlHome: return KeyForNamed(NamedKey::CtrlHome);
    case kCodeCtrlEnd: return KeyForNamed(NamedKey::CtrlEnd);
    default: break;
  }
  // Subtracting KEY_F(0) leaves the key's number, 3 for F3. F11 and above fall through and give no
  // keystroke.
  if (code >= KEY_F(1) && code <= KEY_F(10)) return KeyForNamed(NamedKey::F1, code - KEY_F(0));
  return std::nullopt;
}

bool TerminalSize(int& width, int& height) {
  winsize size{};
  // Zero columns means the terminal does not know its size; that counts as unknown, and
  // CheckTerminal lets it pass.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return false;
  width = size.ws_col;
  height = size.ws_row;
  return true;
}

}  // namespace

bool TerminalConsole::CheckTerminal(std::string& message) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    message = "TALLYMAN needs a terminal of at least 80 columns by 24 rows.";
    return false;
  }
  std::string term;
  TheEnvironment().Environment("TERM", term);
  const std::string named = "TALLYMAN cannot drive this terminal (TERM=" + term + ")";
  int error = 0;
  // With a null error pointer setupterm would print its own message and exit the program.
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) {
    message = named + ".";
    return false;
  }
  // A terminal that cannot place the cursor would show the screens blind.
  const char* cup = tigetstr(const_cast<char*>("cup"));
  const bool placeable = cup && cup != reinterpret_cast<const char*>(-1);
  // Releases the trial description; the constructor sets up its own. cup may point into the freed
  // memory, so its test comes before this.
  del_curterm(cur_term);
  if (!placeable) {
    message = named + ": it cannot place the cursor.";
    return false;
  }
  int width = 0, height = 0;
  if (TerminalSize(width, height) && (width < 80 || height < 24)) {
    message = "TALLYMAN needs 80 columns by 24 rows; this terminal has " + std::to_string(width) + " by " +
              std::to_string(height) + ".";
    return false;
  }
  return true;
}

TerminalConsole::TerminalConsole() {
  // Must precede newterm and nl_langinfo, which both take the character encoding from the locale.
  std::setlocale(LC_ALL, "");
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  // The milliseconds curses waits after an ESC byte to tell the Escape key from the start of a
  // sequence. The usual delay of a second would make Escape feel stuck.
  set_escdelay(25);
  // initscr would exit the program on failure; newterm returns null, which can be reported.
  session_ = newterm(nullptr, stdout, stdin);
  if (!session_) throw std::runtime_error("the terminal cannot be set up");
  set_term(session_);
  cbreak();
  noecho();
  // Keeps Enter as a carriage return instead of turning it into a newline.
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  // get_wch then returns ERR when nothing is waiting, which ends the loop in ReadPendingKeys; the
  // waiting itself is done by poll in CollectKeys.
  nodelay(stdscr, TRUE);
  use_extended_names(TRUE);
  BindKey("kHOM5", "\033[1;5H", kCodeCtrlHome);
  BindKey("kEND5", "\033[1;5F", kCodeCtrlEnd);
  if (has_colors()) {
    start_color();
    colour_ = true;
  }
  active_ = true;
  // The virtual screen keeps this height for the whole session. A later resize changes LINES only,
  // and Draw clips to it.
  rows_ = LINES < 24 ? 24 : LINES;
  screen.Reset(rows_);
}

TerminalConsole::~TerminalConsole() { Shutdown(); }

short TerminalConsole::PairFor(int foreground, int background) {
  short& pair = pairs_[foreground & 15][background & 7];
  // Pairs are made on first use, since a terminal may offer fewer than the 128 combinations. 0
  // marks one not made yet; once the supply is spent it is also the result, which means the
  // default colours.
  if (pair == 0 && next_pair_ < COLOR_PAIRS && next_pair_ < 32767) {
    short fg = CursesColour(foreground);
    // With 16 colours the bright ones lie 8 higher: DOS 12 becomes 1 + 8 = 9. With fewer, Draw
    // uses bold instead.
    if ((foreground & 8) && COLORS >= 16) fg = static_cast<short>(fg + 8);
    init_pair(next_pair_, fg, CursesColour(background));
    pair = next_pair_++;
  }
  return pair;
}

void TerminalConsole::Draw() {
  int shown_rows = std::min(screen.rows(), LINES);
  int shown_columns = std::min(kScreenColumns, COLS);
  for (int row = 1; row <= shown_rows; ++row) {
    for (int column = 1; column <= shown_columns; ++column) {
      uint8_t ch = screen.CharAt(row, column);
      uint8_t attr = screen.AttrAt(row, column);
      int foreground = attr & 15;
      // Bits 4 to 6 are the background and bit 7 is blink: 0x1E is foreground 14 on background 1.
      int background = (attr >> 4) & 7;
      attr_t look = A_NORMAL;
      short pair = 0;
      if (colour_) {
        pair = PairFor(foreground, background);
        if ((foreground & 8) && COLORS < 16) look |= A_BOLD;
      } else {
        if (background == 7) look |= A_REVERSE;
        if (foreground & 8) look |= A_BOLD;
      }
      if (attr & 0x80) look |= A_BLINK;
      if (utf8_) {
        wchar_t glyph[2] = {static_cast<wchar_t>(Cp437ToUnicode(ch)), 0};
        cchar_t cell;
        setcchar(&cell, glyph, look, pair, nullptr);
        mvadd_wch(row - 1, column - 1, &cell);
      } else {
        chtype plain = static_cast<unsigned char>(AsciiLookAlike(ch));
        switch (ch) {
          case 201: case 218: plain = ACS_ULCORNER; break;
          case 187: case 191: plain = ACS_URCORNER; break;
          case 200: case 192: plain = ACS_LLCORNER; break;
          case 188: case 217: plain = ACS_LRCORNER; break;
          case 205: case 196: plain = ACS_HLINE; break;
          case 186: case 179: plain = ACS_VLINE; break;
          case 204: case 195: plain = ACS_LTEE; break;
          case 185: case 180: plain = ACS_RTEE; break;
          case 4: plain = ACS_DIAMOND; break;
          default: break;
        }
        mvaddch(row - 1, column - 1, plain | look | COLOR_PAIR(pair));
      }
    }
  }
  // Columns past 80 and rows past the screen stay blank.
  for (int row = 0; row < LINES; ++row) {
    if (COLS > kScreenColumns) {
      move(row, kScreenColumns);
      clrtoeol();
    }
  }
  if (LINES > shown_rows) {
    move(shown_rows, 0);
    clrtobot();
  }
  curs_set(screen.cursor_visible() ? 1 : 0);
  // Must follow all the cell output, which drags the curses cursor along; refresh leaves the real
  // cursor here. Curses counts from 0, the virtual screen from 1.
  move(std::min(screen.cursor_row(), LINES) - 1, std::min(screen.cursor_column(), COLS) - 1);
  refresh();
  drawn_generation_ = screen.generation();
  last_draw_ms_ = TheClock().MonotonicMs();
}

void TerminalConsole::Present(bool wait_point) {
  if (!active_) return;
  if (resized_) {
    resized_ = false;
    // The terminal may have rearranged its contents, so the next refresh repaints everything
    // instead of only the differences.
    clearok(stdscr, TRUE);
    // A value the generation does not reach, so the redraw stays due even if the time limit below
    // puts it off.
    drawn_generation_ = ~0ull;
  }
  if (screen.generation() == drawn_generation_) return;
  // Nothing is recorded here, so the change stays pending for a later call. Output just before a
  // pause therefore needs a call with wait_point set to be sure of showing.
  if (!wait_point && TheClock().MonotonicMs() - last_draw_ms_ < kDrawEveryMs) return;
  Draw();
}

bool TerminalConsole::ReadPendingKeys() {
  bool any = false;
  while (true) {
    wint_t input = 0;
    int kind = get_wch(&input);
    if (kind == ERR) break;
    if (kind == KEY_CODE_YES) {
      // A resize arrives in the key stream but is no keystroke, so it does not count as input.
      if (input == KEY_RESIZE) {
        resized_ = true;
        continue;
      }
      if (auto key = KeyForCursesCode(static_cast<int>(input))) {
        typeahead.push_back(*key);
        any = true;
      }
      continue;
    }
    std::optional<uint8_t> byte;
    // ASCII has the same codes in code page 437; anything higher must be converted first.
    if (input < 128) {
      byte = static_cast<uint8_t>(input);
    } else {
      byte = UnicodeToCp437(static_cast<char32_t>(input));
    }
    if (byte) {
      typeahead.push_back(KeyForCharacter(*byte));
      any = true;
    }
  }
  return any;
}

void TerminalConsole::CollectKeys(int timeout_ms) {
  if (!active_) return;
  // Keys that curses has already buffered would not wake poll, so they are read before any
  // waiting.
  if (ReadPendingKeys() || timeout_ms == 0) {
    if (resized_) Present(true);
    return;
  }
  // Fixed once, so that wakeups do not lengthen the wait: with 100 ms, a resize after 40 leaves
  // 60. A negative timeout waits without limit and leaves this unused.
  const int64_t deadline = TheClock().MonotonicMs() + (timeout_ms < 0 ? 0 : timeout_ms);
  while (PendingInterrupt() == 0) {
    int wait = -1;
    if (timeout_ms >= 0) {
      const int64_t left = deadline - TheClock().MonotonicMs();
      if (left <= 0) return;
      wait = static_cast<int>(left);
    }
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {InterruptWakeFd(), POLLIN, 0}};
    // A negative interrupt descriptor means there is none, and only the keyboard entry is passed.
    int n = poll(fds, InterruptWakeFd() >= 0 ? 2 : 1, wait);
    // EINTR goes on to the read below, because the signal may have been a resize, which curses
    // delivers as KEY_RESIZE.
    if (n < 0 && errno != EINTR) return;
    bool got = ReadPendingKeys();
    if (resized_) Present(true);
    // Keys come before the hangup test, so input typed just before the terminal closed is still
    // handed over.
    if (got) return;
    if (n > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
      // The terminal went away: act as a closed terminal's SIGHUP would.
      RequestInterrupt(SIGHUP);
    }
  }
}

void TerminalConsole::Bell() {
  if (active_) beep();
}

double TerminalConsole::SecondsSinceMidnight() { return TheClock().SecondsSinceMidnight(); }


void TerminalConsole::Shutdown() {
  // The destructor calls this too; after an explicit Shutdown the second call must not end or free
  // the session again.
  if (!active_) return;
  active_ = false;
  curs_set(1);
  // Leaves curses mode first, so that the plain output below lands on the normal screen.
  endwin();
  // The normal screen gets the last screen again, above the cursor, as the
  // DOS screen stayed above the prompt. The virtual screen has already moved
  // up by one row, so its last row is the empty line the cursor stands on.
  int shown_rows = std::min(screen.rows() - 1, LINES);
  // These strings belong to the terminal's description, so they are used before delscreen frees
  // it.
  const char* setaf = tigetstr(const_cast<char*>("setaf"));
  const char* setab = tigetstr(const_cast<char*>("setab"));
  const char* bold = tigetstr(const_cast<char*>("bold"));
  const char* reset = tigetstr(const_cast<char*>("sgr0"));
  auto usable = [](const char* cap) { return cap && cap != reinterpret_cast<const char*>(-1); };
  for (int row = 1; row <= shown_rows; ++row) {
    // No attribute equals -1, so every row sets its colours afresh after the reset that ended the
    // row before.
    int last_attr = -1;
    for (int column = 1; column <= kScreenColumns; ++column) {
      int attr = screen.AttrAt(row, column) & 0x7F;
      if (colour_ && attr != last_attr && usable(setaf) && usable(setab) && usable(reset)) {
        // Setting a colour does not switch bold off, so a bright cell would otherwise leave the
        // cells after it bold.
        putp(reset);
        int foreground = attr & 15;
        int fg = CursesColour(foreground);
        if ((foreground & 8) && COLORS >= 16) fg += 8;
        else if ((foreground & 8) && usable(bold)) putp(bold);
        putp(tiparm(setaf, fg));
        putp(tiparm(setab, CursesColour((attr >> 4) & 7)));
        last_attr = attr;
      }
      uint8_t ch = screen.CharAt(row, column);
      std::string text = utf8_ ? Cp437ToUtf8(std::string(1, static_cast<char>(ch))) : std::string(1, AsciiLookAlike(ch));
      std::fputs(text.c_str(), stdout);
    }
    // Reset before the line ends, or some terminals would fill the new line with the last
    // background colour.
    if (usable(reset)) putp(reset);
    std::fputs("\r\n", stdout);
  }
  std::fflush(stdout);
  // The terminal library's memory goes back too, so that a leak checker sees
  // a clean end.
  delscreen(session_);
  session_ = nullptr;
}

}  // namespace tallyman
