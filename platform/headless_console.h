// The headless console for tests: keys from a script (each may arrive at a
// given time), the screen readable cell by cell, and a clock the test moves.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"

namespace tallyman {

// Thrown when the program blocks for a key and the script has none left, so
// that a test with a short script fails instead of hanging. It is no
// std::exception, so the run's error trap lets it through to the test.
struct ScriptExhausted {};

class HeadlessConsole : public Console {
 public:
  explicit HeadlessConsole(int rows = 25, bool colour = true);

  // Keys become available once the test clock reaches `at_seconds` after the
  // start (0: at once).
  void AddKey(KeyStroke key, double at_seconds = 0);
  // Ordinary characters with their scan codes.
  void AddText(const std::string& text, double at_seconds = 0);

  // Sets the time of day the console's timer starts from.
  void SetClock(const LocalDateTime& start, double fraction = 0);
  double elapsed() const { return elapsed_; }

  int DisplayRows() const override { return rows_; }
  bool HasColour() const override { return colour_; }
  bool ClosesWithTheProgram() const override { return closes_with_the_program; }
  void CollectKeys(int timeout_ms) override;
  void Present(bool wait_point) override;
  void Bell() override { ++bells; }
  double SecondsSinceMidnight() override;
  void Shutdown() override { ++shutdowns; }

  // Called at every wait-point draw, so a test can see what the sysop saw.
  std::function<void(const VirtualScreen&)> on_wait_point;
  // As a console of its own (Explorer's start) is.
  bool closes_with_the_program = false;
  int bells = 0;
  int presents = 0;
  int shutdowns = 0;

 private:
  struct ScriptedKey {
    KeyStroke key;
    double at;
  };
  bool MoveDue();

  int rows_;
  bool colour_;
  std::vector<ScriptedKey> script_;
  LocalDateTime start_{1996, 3, 17, 14, 5, 9};
  double start_fraction_ = 0.0;
  double elapsed_ = 0.0;
};

}  // namespace tallyman
