// The headless console: scripted keys, a readable screen and a test clock.
#include "platform/headless_console.h"

#include <algorithm>
#include <cmath>

#include "platform/interrupts.h"
#include "platform/key_decode.h"

namespace tallyman {

// Plays scripted keys against a simulated clock, so a test never really waits. CollectKeys moves
// elapsed_ forward, MoveDue passes the keys then due to the type-ahead buffer, and
// SecondsSinceMidnight adds the same elapsed_ to the start time. Keys leave the script from its
// front, so one added with an earlier time still waits behind those before it.
HeadlessConsole::HeadlessConsole(int rows, bool colour) : rows_(rows), colour_(colour) { screen.Reset(rows); }

void HeadlessConsole::AddKey(KeyStroke key, double at_seconds) { script_.push_back({key, at_seconds}); }

void HeadlessConsole::AddText(const std::string& text, double at_seconds) {
  for (char c : text) AddKey(KeyForCharacter(static_cast<uint8_t>(c)), at_seconds);
}

void HeadlessConsole::SetClock(const LocalDateTime& start, double fraction) {
  start_ = start;
  start_fraction_ = fraction;
  elapsed_ = 0;
}

bool HeadlessConsole::MoveDue() {
  bool moved = false;
  // The small tolerance absorbs rounding when many short timeouts add up to a key's time.
  while (!script_.empty() && script_.front().at <= elapsed_ + 1e-9) {
    typeahead.push_back(script_.front().key);
    script_.erase(script_.begin());
    moved = true;
  }
  return moved;
}

void HeadlessConsole::CollectKeys(int timeout_ms) {
  if (MoveDue() || timeout_ms == 0 || PendingInterrupt() != 0) return;
  if (timeout_ms < 0) {
    if (script_.empty()) throw ScriptExhausted();
    elapsed_ = std::max(elapsed_, script_.front().at);
  } else {
    double until = elapsed_ + timeout_ms / 1000.0;
    // A key ends the wait early: at 2 s with a 5000 ms timeout and a key at 3 s, the clock stops
    // at 3, not 7.
    if (!script_.empty() && script_.front().at < until) until = std::max(elapsed_, script_.front().at);
    elapsed_ = until;
  }
  MoveDue();
}

void HeadlessConsole::Present(bool wait_point) {
  ++presents;
  if (wait_point && on_wait_point) on_wait_point(screen);
}

double HeadlessConsole::SecondsSinceMidnight() {
  double t = start_.hour * 3600.0 + start_.minute * 60.0 + start_.second + start_fraction_ + elapsed_;
  return std::fmod(t, 86400.0);
}

}  // namespace tallyman
