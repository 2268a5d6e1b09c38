// Key services and timed waits over the console's type-ahead buffer.
#include "ui/keyboard.h"

#include <cmath>

#include "platform/interrupts.h"

namespace tallyman {

// Reads keys, single choices and lines from the console's type-ahead buffer, and runs waits that a
// key can cut short. Everything goes through Collect, which fetches new keys and reports false
// once an interrupt is pending. The blocking calls pass that on as an empty optional, a flag or
// false, leaving the interrupt pending for the caller to handle.
bool Keys::Collect(int timeout_ms) {
  console_.CollectKeys(timeout_ms);
  return PendingInterrupt() == 0;
}

bool Keys::BlockForKey() {
  if (!Collect(0)) return false;
  while (console_.typeahead.empty()) {
    // Shows what has been drawn before blocking, or the user would face a stale screen.
    console_.Present(true);
    if (!Collect(-1)) return false;
  }
  return true;
}

// Clock tenths, rounded and wrapped to 0 to 999, so only good for noticing a change: 12.34 seconds
// gives 123.
int Keys::Tenths() { return static_cast<int>(std::lround(console_.SecondsSinceMidnight() * 10.0) % 1000); }

std::optional<KeyStroke> Keys::Wait() {
  if (!BlockForKey()) return std::nullopt;
  KeyStroke key = console_.typeahead.front();
  console_.typeahead.pop_front();
  return key;
}

KeyStroke Keys::Peek() {
  Collect(0);
  if (console_.typeahead.empty()) return {};
  return console_.typeahead.front();
}

std::string Keys::Poll() {
  Collect(0);
  if (console_.typeahead.empty()) return {};
  KeyStroke key = console_.typeahead.front();
  console_.typeahead.pop_front();
  if (key.character != 0) return std::string(1, static_cast<char>(key.character));
  // A key without a character gives two bytes, zero and scan code, so it can't be mistaken for the
  // empty string that means no key.
  return std::string{'\0', static_cast<char>(key.scan)};
}

void Keys::Flush() {
  Collect(0);
  console_.typeahead.clear();
}

ListKey Keys::ReadListKey() {
  ListKey result;
  if (!BlockForKey()) {
    result.interrupted = true;
    return result;
  }
  // The scan code must be read first, since Poll removes the key.
  result.scan = Peek().scan;
  result.text = Poll();
  return result;
}

std::optional<uint8_t> Keys::Choice(std::string allowed) {
  VirtualScreen& s = console_.screen;
  while (true) {
    s.SetCursorVisible(true);
    // Drops keys struck before the prompt, and again after each refused key.
    Flush();
    std::optional<KeyStroke> waited = Wait();
    if (!waited) {
      s.SetCursorVisible(false);
      return std::nullopt;
    }
    const KeyStroke key = *waited;
    if (key.character == 27) {
      s.SetCursorVisible(false);
      return 27;
    }
    uint8_t ch = key.character;
    if (!allowed.empty()) {
      // Letters are raised before the lookup, so allowed must hold capitals: with "YN", y (121)
      // becomes Y (89).
      if (ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 32);
      if (ch == 0 || allowed.find(static_cast<char>(ch)) == std::string::npos) continue;
      allowed.clear();
    }
    s.Write(std::string(1, static_cast<char>(ch)));
    s.SetCursorVisible(false);
    return ch;
  }
}

// True after a key or the full time, false only on an interrupt.
bool Keys::WaitSecondsOrKey(int seconds) {
  int counter = seconds * 10;
  if (counter < 1) return true;
  console_.Present(true);
  while (counter > 0) {
    int start = Tenths();
    while (Tenths() == start) {
      // Sleep until the tenths count turns, or a key or signal comes first.
      double now = console_.SecondsSinceMidnight() * 10.0;
      // Tenths rounds, so its count turns at the halves: at 123.25 the next turn is 123.5, 25 ms
      // away.
      double next = std::floor(now + 0.5) + 0.5;
      int ms = static_cast<int>(std::ceil((next - now) * 100.0));
      if (!Collect(ms < 1 ? 1 : ms)) return false;
    }
    --counter;
    // Uses up the key that ends the wait. A key queued beforehand ends it after the first tenth.
    if (!Poll().empty()) counter = 0;
  }
  return true;
}

std::optional<std::string> Keys::ReadLine() {
  VirtualScreen& s = console_.screen;
  std::string line;
  while (true) {
    std::optional<KeyStroke> waited = Wait();
    if (!waited) return std::nullopt;
    const KeyStroke key = *waited;
    if (key.character == 13) break;
    if (key.character == 8) {
      if (!line.empty()) {
        line.pop_back();
        s.Write("\b \b");
      }
    } else if (key.character == 27) {
      while (!line.empty()) {
        line.pop_back();
        s.Write("\b \b");
      }
    } else if (key.character >= 32 && line.size() < 127) {
      line.push_back(static_cast<char>(key.character));
      s.Write(std::string(1, static_cast<char>(key.character)));
    }
  }
  s.WriteLine();
  return line;
}

}  // namespace tallyman
