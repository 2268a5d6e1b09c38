// The terminal back end: draws the virtual screen with ncursesw and turns
// terminal input into PC keystrokes.
#pragma once

#include <memory>
#include <cstdint>
#include <string>

#include "platform/console.h"

struct screen;

namespace tallyman {

class TerminalConsole : public Console {
 public:
  // Checks the terminal before anything is drawn: false with a message when
  // it is not a terminal or is smaller than 80 columns by 24 rows.
  static bool CheckTerminal(std::string& message);

  TerminalConsole();
  ~TerminalConsole() override;

  int DisplayRows() const override { return rows_; }
  bool HasColour() const override { return colour_; }
  void CollectKeys(int timeout_ms) override;
  void Present(bool wait_point) override;
  void Bell() override;
  double SecondsSinceMidnight() override;
  void Shutdown() override;

 private:
  void Draw();
  bool ReadPendingKeys();
  short PairFor(int foreground, int background);

  ::screen* session_ = nullptr;  // the terminal library's screen
  int rows_ = 24;
  bool colour_ = false;
  bool utf8_ = true;
  bool active_ = false;
  bool resized_ = false;
  uint64_t drawn_generation_ = ~0ull;
  int64_t last_draw_ms_ = 0;
  static constexpr int64_t kDrawEveryMs = 33;  // between draws that are no wait point
  short pairs_[16][8] = {};
  short next_pair_ = 1;
};

}  // namespace tallyman
