// Key services and timed waits over the console's type-ahead buffer.
#include "ui/keyboard.h"

#include <cmath>

#include "platform/interrupts.h"

namespace tallyman {
namespace {

// Collects keys, blocking up to timeout_ms for a new one; false when an
// interruption (Ctrl+C or a signal) is pending, which the caller hands up.
bool Collect(ProgramContext& ctx, int timeout_ms) {
  ctx.console->CollectKeys(timeout_ms);
  return PendingInterrupt() == 0;
}

// Waits until a key is there; false when an interruption came first.
bool BlockForKey(ProgramContext& ctx) {
  if (!Collect(ctx, 0)) return false;
  while (ctx.console->typeahead.empty()) {
    ctx.console->Present(true);
    if (!Collect(ctx, -1)) return false;
  }
  return true;
}

int Tenths(ProgramContext& ctx) {
  return static_cast<int>(std::lround(ctx.console->SecondsSinceMidnight() * 10.0) % 1000);
}

}  // namespace

std::optional<KeyStroke> WaitKey(ProgramContext& ctx) {
  if (!BlockForKey(ctx)) return std::nullopt;
  KeyStroke key = ctx.console->typeahead.front();
  ctx.console->typeahead.pop_front();
  return key;
}

KeyStroke PeekKey(ProgramContext& ctx) {
  Collect(ctx, 0);
  if (ctx.console->typeahead.empty()) return {};
  return ctx.console->typeahead.front();
}

std::string PollKey(ProgramContext& ctx) {
  Collect(ctx, 0);
  if (ctx.console->typeahead.empty()) return {};
  KeyStroke key = ctx.console->typeahead.front();
  ctx.console->typeahead.pop_front();
  if (key.character != 0) return std::string(1, static_cast<char>(key.character));
  return std::string{'\0', static_cast<char>(key.scan)};
}

void FlushKeys(ProgramContext& ctx) {
  Collect(ctx, 0);
  ctx.console->typeahead.clear();
}

ListKey ReadListKey(ProgramContext& ctx) {
  ListKey result;
  if (!BlockForKey(ctx)) {
    result.interrupted = true;
    return result;
  }
  result.scan = PeekKey(ctx).scan;
  result.text = PollKey(ctx);
  return result;
}

std::optional<uint8_t> GetKeyChoice(ProgramContext& ctx, std::string allowed) {
  VirtualScreen& s = ctx.console->screen;
  while (true) {
    s.SetCursorVisible(true);
    FlushKeys(ctx);
    std::optional<KeyStroke> waited = WaitKey(ctx);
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
      if (ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 32);
      if (ch == 0 || allowed.find(static_cast<char>(ch)) == std::string::npos) continue;
      allowed.clear();
    }
    s.Write(std::string(1, static_cast<char>(ch)));
    s.SetCursorVisible(false);
    return ch;
  }
}

bool WaitSecondsOrKey(ProgramContext& ctx, int seconds) {
  int counter = seconds * 10;
  if (counter < 1) return true;
  ctx.console->Present(true);
  while (counter > 0) {
    int start = Tenths(ctx);
    while (Tenths(ctx) == start) {
      // Sleep until the tenths count turns, or a key or signal comes first.
      double now = ctx.console->SecondsSinceMidnight() * 10.0;
      double next = std::floor(now + 0.5) + 0.5;
      int ms = static_cast<int>(std::ceil((next - now) * 100.0));
      if (!Collect(ctx, ms < 1 ? 1 : ms)) return false;
    }
    --counter;
    if (!PollKey(ctx).empty()) counter = 0;
  }
  return true;
}

std::optional<std::string> ReadStandardLine(ProgramContext& ctx) {
  VirtualScreen& s = ctx.console->screen;
  std::string line;
  while (true) {
    std::optional<KeyStroke> waited = WaitKey(ctx);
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
