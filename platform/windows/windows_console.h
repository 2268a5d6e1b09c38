// The Windows console back end: draws the virtual screen with
// WriteConsoleOutputW (code page 437 shown as its Unicode characters) and
// turns console key events into PC keystrokes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console.h"

namespace tallyman {

class WindowsConsole : public Console {
 public:
  // Checks the console before anything is drawn: false with a message when
  // there is none or its window is smaller than 80 columns by 24 rows.
  static bool CheckTerminal(std::string& message);

  WindowsConsole();
  ~WindowsConsole() override;

  int DisplayRows() const override { return rows_; }
  bool HasColour() const override { return true; }
  bool ClosesWithTheProgram() const override;
  void CollectKeys(int timeout_ms) override;
  void Present(bool wait_point) override;
  void Bell() override;
  double SecondsSinceMidnight() override;
  void Shutdown() override;

 private:
  void Draw();
  bool ReadPendingKeys();

  void* input_ = nullptr;   // the console's handles
  void* output_ = nullptr;
  unsigned long saved_input_mode_ = 0;
  int rows_ = 24;
  short top_ = 0;  // the buffer row the window starts on
  bool active_ = false;
  bool resized_ = false;
  uint64_t drawn_generation_ = ~0ull;
  int64_t last_draw_ms_ = 0;
  static constexpr int64_t kDrawEveryMs = 33;  // between draws that are no wait point
};

}  // namespace tallyman
