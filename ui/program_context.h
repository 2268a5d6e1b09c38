// The full-screen program's own state (the console, the display probe, the
// banner, the menu's choice and amount, the progress fields) beside the
// session it drives (the BBS as loaded and the run state); created zeroed
// and handed to every step of the main sequence. Its error roads draw on
// the screen.
#pragma once

#include <cstdint>
#include <string>

#include "bbs/bbs_session.h"
#include "core/balance_pass.h"
#include "core/balance_rules.h"
#include "core/operations.h"
#include "platform/console.h"
#include "ui/error_screens.h"

namespace tallyman {

struct ScreenState {
  int16_t rows = 0;  // 0 until the display is probed
  bool colour = false;
  int16_t foreground = 0;
  int16_t background = 0;
};

// What the screens draw through: the console, and the display as probed
// with the colours in use. The screen primitives (ui/screen.h) take it
// alone, not the whole program's state.
struct ScreenWriter {
  Console* console = nullptr;
  ScreenState state;
};

// How a step of the screens ended, for the main sequence to act on: go on;
// the sysop backed out (Esc: the cancel message, exit 0); the step has said
// on the screen why the run ends with no changes (exit 0); or a Ctrl+C or
// a signal came while it waited.
enum class StepResult { Continue, Cancelled, EndedWithNoChanges, Interrupted };

struct ProgramContext {
  ProgramContext() : screen_roads(*this) {
    run.front_end = &screen_roads;
    run.Files.wait_watcher = &screen_roads;
  }
  ProgramContext(const ProgramContext&) = delete;
  ProgramContext& operator=(const ProgramContext&) = delete;

  // The BBS as loaded and what the run shares with the error roads.
  RunState run;
  BbsSession session;

  ScreenWriter out;

  std::string BannerLines[3];

  // How long the pass waits for locks.
  LockWaits Waits;

  // The operation marked on the menu, and the amount typed for it.
  ChosenOperation Operation;
  bool OperationMarked = false;
  int32_t Amount = 0;

  // The record the pass has in hand, for its progress fields.
  struct RecordFields {
    int32_t record = 0;
    std::string name, level;
    bool unpainted = false;
  } PassFields;

  ErrorScreens screen_roads;
};

}  // namespace tallyman
