// Key services and timed waits over the console's type-ahead buffer.
#include "ui/keyboard.h"

#include <cmath>

#include "platform/interrupts.h"
#include "sys/error_trap.h"

namespace tallyman {
namespace {

// Collects keys, blocking up to timeout_ms for a new one, and acts on an
// interruption that arrived meanwhile.
void Collect(ProgramContext& ctx, int timeout_ms) {
  ctx.console->CollectKeys(timeout_ms);
  if (PendingInterrupt() != 0) HandleInterrupt(ctx.session);
}

void BlockForKey(ProgramContext& ctx) {
  Collect(ctx, 0);
  while (ctx.console->typeahead.empty()) {
    ctx.console->Present(true);
    Collect(ctx, -1);
  }
}

int Tenths(ProgramContext& ctx) {
  return static_cast<int>(std::lround(ctx.console->SecondsSinceMidnight() * 10.0) % 1000);
}

}  // namespace

KeyStroke WaitKey(ProgramContext& ctx) {
  BlockForKey(ctx);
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
  BlockForKey(ctx);
  ListKey result;
  result.scan = PeekKey(ctx).scan;
  result.text = PollKey(ctx);
  return result;
}

uint8_t GetKeyChoice(ProgramContext& ctx, std::string allowed) {
  VirtualScreen& s = ctx.console->screen;
  while (true) {
    s.SetCursorVisible(true);
    FlushKeys(ctx);
    KeyStroke key = WaitKey(ctx);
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

void WaitSecondsOrKey(ProgramContext& ctx, int seconds) {
  int counter = seconds * 10;
  if (counter < 1) return;
  ctx.console->Present(true);
  while (counter > 0) {
    int start = Tenths(ctx);
    while (Tenths(ctx) == start) {
      // Sleep until the tenths count turns, or a key or signal comes first.
      double now = ctx.console->SecondsSinceMidnight() * 10.0;
      double next = std::floor(now + 0.5) + 0.5;
      int ms = static_cast<int>(std::ceil((next - now) * 100.0));
      Collect(ctx, ms < 1 ? 1 : ms);
    }
    --counter;
    if (!PollKey(ctx).empty()) counter = 0;
  }
}

std::string ReadStandardLine(ProgramContext& ctx) {
  VirtualScreen& s = ctx.console->screen;
  std::string line;
  while (true) {
    KeyStroke key = WaitKey(ctx);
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
