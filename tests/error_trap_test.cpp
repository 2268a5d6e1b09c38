// The error trap's roads: the screen rows each leaves, the exact log entry,
// the waits, the exit status, and the run ending through Terminate.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <new>

#include "platform/interrupts.h"
#include "sys/error_trap.h"
#include "tests/support/fault_host.h"
#include "sys/text_file.h"
#include "tests/support/test_support.h"
#include "ui/keyboard.h"
#include "ui/screen.h"

namespace tallyman {
namespace {

using testing::Harness;
using testing::ReadText;
using testing::TempFolder;

struct Road {
  int16_t number;  // 0: a direct hand-over
  int16_t ecode;
  std::string context, fatal;  // what the failing step was doing; a message set before
};

struct Outcome {
  RunEnded end;
  std::string rows[4];  // rows 20 to 23, trimmed
  std::string log;
  double waited;
  int bells;
};

Outcome Walk(const Road& road) {
  Harness h;
  h.ctx.run.ErrorLogName = "TALLYMAN.ERR";
  PaintBanner(h.ctx);
  RunEnded end = RunGuarded(h.ctx.run, [&] {
    h.ctx.run.FatalMessage = road.fatal;
    // A road with a file service's code is handed over with its result;
    // one without is thrown, as an unexpected error is.
    if (road.number == 0 || road.ecode != 0) {
      if (h.ctx.run.FatalMessage.empty()) h.ctx.run.FatalMessage = road.context;
      ErrorTrap(h.ctx.run, road.number, road.ecode != 0 ? FaultOfCode(road.ecode, {}) : FileResult{});
    }
    RunTimeError error(road.number);
    error.context = road.context;
    throw error;
  });
  Outcome out{end, {}, ReadText("TALLYMAN.ERR"), h.console.elapsed(), h.console.bells};
  // Terminate moved the screen up by one row.
  for (int r = 0; r < 4; ++r) out.rows[r] = h.Trimmed(19 + r);
  return out;
}

const char kTimeLine[] = "Error occurred at: 14:05:09 on 03-17-1996";
const char kWriteDown[] = ">>PLEASE WRITE DOWN THE ERROR INFORMATION<<";
const char kFiveSeconds[] = "Program will terminate in 5 seconds - or strike any key";

std::string Entry(std::initializer_list<std::string> middle) {
  std::string text = "\r\n-----------------------\r\n" + std::string(kTimeLine) + "\r\n";
  for (const std::string& line : middle) text += line + "\r\n";
  return text + "-----------------------\r\n";
}

// Each road of a run-time error: the four rows it leaves, its log entry,
// how long it waits and how often it rings.
TEST(ErrorTrap, RunTimeErrorRoads) {
  const std::string seclevel = "ERROR reading SECLEVEL.DAT";
  const std::string fifteen = "Program will terminate in 15 seconds - or strike any key";
  struct Case {
    Road road;
    std::string rows[4];
    std::string log;
    double waited;
  } cases[] = {
      // Below 70 without an ECode: the traceback, the request to write it down.
      {{61, 0, seclevel, ""}, {seclevel, "++ TRACEBACK: 61", kWriteDown, kFiveSeconds},
       Entry({" ++ TRACEBACK: 61", seclevel}), 5.0},
      // Below 70 with one: the file error clears the traceback row.
      {{5, 295, "", "A message"}, {"A message", "", "ECode error: 295, Element: 0", ""},
       Entry({" ++ TRACEBACK: 5", " ++ ECode:  295", "A message"}), 0.0},
      // The disk errors show their text and wait 15 seconds, with no log.
      {{70, 0, seclevel, ""}, {seclevel, "", "DOS REFUSES ACCESS TO TARGET FILE - CHECK DIRECTORY", fifteen}, "", 15.0},
      {{71, 0, seclevel, ""}, {seclevel, "", "FLOPPY DISK DOOR IS OPEN - CLOSE IT, THEN START OVER", fifteen}, "", 15.0},
      {{72, 0, seclevel, ""}, {seclevel, "", "FAULTY FLOPPY DISK - PLEASE USE ANOTHER", fifteen}, "", 15.0},
      // From 73 on: row 20 only, at once.
      {{75, 261, seclevel, ""}, {seclevel, "", "", ""}, "", 0.0},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    Outcome out = Walk(c.road);
    EXPECT_EQ(out.end.exit_status, 1) << c.road.number;
    for (int r = 0; r < 4; ++r) {
      if (c.road.number == 75 && r == 1) continue;  // not a row this road speaks of
      EXPECT_EQ(out.rows[r], c.rows[r]) << c.road.number << " row " << 20 + r;
    }
    EXPECT_EQ(out.log, c.log) << c.road.number;
    EXPECT_NEAR(out.waited, c.waited, 0.15) << c.road.number;
    if (c.road.number == 61) {
      EXPECT_EQ(out.bells, 2);
    }
  }
}

TEST(ErrorTrap, DirectHandOver) {
  TempFolder dir;
  Outcome out = Walk({0, 0, "ERROR reading SECLEVEL.DAT", ""});
  EXPECT_EQ(out.rows[0], "ERROR reading SECLEVEL.DAT");
  EXPECT_EQ(out.rows[1], "");
  EXPECT_EQ(out.rows[2], kWriteDown);
  EXPECT_EQ(out.rows[3], kFiveSeconds);
  EXPECT_EQ(out.log, Entry({"ERROR reading SECLEVEL.DAT"}));
  EXPECT_NEAR(out.waited, 5.0, 0.15);

  Outcome with_code = Walk({0, 258, "", "Unable to locate MAKEWILD.DAT in the DOS path."});
  EXPECT_EQ(with_code.rows[0], "Unable to locate MAKEWILD.DAT in the DOS path.");
  EXPECT_EQ(with_code.rows[2], "ECode error: 258, Element: 0");
  EXPECT_EQ(with_code.waited, 0.0);
  EXPECT_EQ(with_code.log.substr(with_code.log.size() - 150),
            Entry({" ++ ECode:  258", "Unable to locate MAKEWILD.DAT in the DOS path."}).substr(
                Entry({" ++ ECode:  258", "Unable to locate MAKEWILD.DAT in the DOS path."}).size() - 150))
      << "the log is appended to";

  Outcome nothing = Walk({0, 0, "", ""});
  EXPECT_EQ(nothing.rows[0], "") << "no context before the security-level step";
}

TEST(RunTimeErrorForErrno, TextFileFailuresKeepTheirMeaning) {
  struct Case {
    int error;
    int16_t number;
  } cases[] = {{ENOSPC, 61}, {EACCES, 70}, {EPERM, 70}, {EROFS, 70}, {ENOENT, 53},
               {ENOTDIR, 76}, {EIO, 57}, {EMFILE, 67}, {EISDIR, 75}, {ELOOP, 75}};
  for (const Case& c : cases) EXPECT_EQ(RunTimeErrorForErrno(c.error), c.number) << c.error;
}

// Opening a text file: a missing folder is 76, whether it never existed or
// was the working directory and has been removed.
TEST(TextFile, AMissingFolderIsPathNotFound) {
  auto number_of = [](const std::string& name) -> int {
    TextFile file(name, TextFile::Mode::Replace, LastPart::NoLink);
    return file.failure();
  };
  TempFolder dir;
  EXPECT_EQ(number_of("NOFOLDER/TALLYMAN.RPT"), 76);
  EXPECT_EQ(number_of("TALLYMAN.RPT"), 0);
#ifndef _WIN32
  // A working folder removed meanwhile (Windows never lets one go).
  std::string gone = dir.MakeFolder("GONE");
  std::filesystem::current_path(gone);
  std::filesystem::remove(gone);
  EXPECT_EQ(number_of("TALLYMAN.ERR"), 76);
  std::filesystem::current_path(dir.path());
#endif
}

TEST(ErrorTrap, RunOutOfMemoryIsRunTimeError7) {
  TempFolder dir;
  Harness h;
  h.ctx.run.ErrorLogName = "TALLYMAN.ERR";
  RunEnded end = RunGuarded(h.ctx.run, [] { throw std::bad_alloc(); });
  EXPECT_EQ(end.exit_status, 1);
  EXPECT_EQ(h.Trimmed(20), "++ TRACEBACK: 7");
  EXPECT_EQ(ReadText("TALLYMAN.ERR"), Entry({" ++ TRACEBACK: 7"}));
}

TEST(ErrorTrap, LongMessagesAreCutOnScreenButLoggedWhole) {
  TempFolder dir;
  std::string fatal(100, 'M');
  Outcome out = Walk({0, 0, "", fatal});
  EXPECT_EQ(out.rows[0], std::string(76, 'M'));
  EXPECT_NE(out.log.find(fatal + "\r\n"), std::string::npos);
}

TEST(ErrorTrap, AKeyEndsTheWaitAndIsConsumed) {
  TempFolder dir;
  Harness h;
  h.ctx.run.ErrorLogName = "TALLYMAN.ERR";
  h.console.AddText("x", 1.0);
  RunEnded end = RunGuarded(h.ctx.run, [&] { throw RunTimeError(6); });
  EXPECT_EQ(end.exit_status, 1);
  EXPECT_NEAR(h.console.elapsed(), 1.05, 0.06);
  EXPECT_EQ(h.console.typeahead.size(), 0u);
}

TEST(ErrorTrap, AFullDiskWhileTheLogIsWrittenEndsTheRun) {
  TempFolder dir;
  Harness h;
  h.ctx.run.ErrorLogName = "TALLYMAN.ERR";
  // Every write fails: the trap would fail again on each new entry.
  for (int i = 1; i <= 20; ++i) InjectFault({HostCall::Write, 1, ENOSPC});
  RunEnded end = RunGuarded(h.ctx.run, [&] { throw RunTimeError(57); });
  EXPECT_EQ(end.exit_status, 1);
  EXPECT_EQ(h.console.shutdowns, 1);
  EXPECT_EQ(h.Trimmed(20), "++ TRACEBACK: 61") << "the trap ran once more for the log's own error";
  ClearInjectedFaults();
}

TEST(ErrorTrap, ALogThatCannotBeOpenedIsADiskError) {
  TempFolder dir;
  Harness h;
  h.ctx.run.ErrorLogName = "TALLYMAN.ERR";
  InjectFault({HostCall::Open, 1, EACCES});
  RunEnded end = RunGuarded(h.ctx.run, [&] { throw RunTimeError(57); });
  EXPECT_EQ(end.exit_status, 1);
  EXPECT_EQ(h.Trimmed(21), "DOS REFUSES ACCESS TO TARGET FILE - CHECK DIRECTORY")
      << "error 70 from the log's open went the disk-error road";
}

TEST(Terminate, LeavesTheCursorBelowTheLastScreenInLightGrey) {
  Harness h(25);
  PaintBanner(h.ctx);
  SetColours(h.ctx.out, palette::kText);
  ShowMessageOnRow(h.ctx.out, 12, "LAST WORDS");
  std::optional<RunEnded> end = h.Run([&] { Terminate(h.ctx.run, 0); });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exit_status, 0);
  EXPECT_EQ(h.Trimmed(11), "LAST WORDS") << "the screen moved up by one row";
  EXPECT_EQ(h.console.screen.CharAt(24, 1), 0xC8);
  EXPECT_EQ(h.console.screen.cursor_row(), 25);
  EXPECT_EQ(h.console.screen.cursor_column(), 1);
  EXPECT_EQ(h.console.screen.attribute(), 0x07);
  EXPECT_EQ(h.console.shutdowns, 1);
}

TEST(Interruption, BeforeThePassCancelsWithTheSignalsStatus) {
  TempFolder dir;
  // 1 is SIGHUP where the host has it (a closed terminal or console window).
  for (int signal_number : {SIGINT, SIGTERM, 1}) {
    Harness h;
    ClearInterrupt();
    PaintBanner(h.ctx);
    h.console.AddText("x", 100);
    RunEnded end = RunGuarded(h.ctx.run, [&] {
      RequestInterrupt(signal_number);
      if (!Keys(h.console).Wait()) HandleInterrupt(h.ctx.run);
    });
    EXPECT_EQ(end.exit_status, 128 + signal_number);
    EXPECT_EQ(end.signal_number, signal_number);
    EXPECT_EQ(h.Trimmed(11), "CANCELLED BY USER - EXITING WITH NO CHANGES");
    EXPECT_LT(h.console.elapsed(), 1.0) << "the wait ends at once";
    EXPECT_FALSE(std::filesystem::exists("TALLYMAN.ERR"));
  }
  ClearInterrupt();
}

}  // namespace
}  // namespace tallyman
