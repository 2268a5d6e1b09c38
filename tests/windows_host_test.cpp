// The Windows host's own rules, which the POSIX suites cannot show: PATH as
// Windows writes it, paths said with backslashes, WCHOME as a Windows
// folder and as a DOS path, quotes around path variables, interruptions and
// help in Windows words, files for people with CRLF, and a wait for a key
// that Ctrl+Break or a closed window ends at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "core/undo_journal.h"
#include "platform/host.h"
#include "platform/interrupts.h"
#include "platform/path_map.h"
#include "platform/windows/windows_wake.h"
#include "sys/file_services.h"
#include "tests/support/test_support.h"

namespace tallyman {
namespace {

using fixture::Bbs;
using fixture::WriteFile;
using testing::CliResult;
using testing::EveryKindOfRecord;
using testing::ReadText;
using testing::RunCli;
using testing::ScopedEnv;
using testing::TempFolder;

std::string Native(const std::string& path) { return TheEnvironment().NativePath(path); }

// A BBS named `name` in `folder`; its user file is the one in the working
// folder, so that only the name tells the BBSes apart.
void WriteNamedBbs(const std::string& folder, const std::string& name) {
  Bbs bbs = EveryKindOfRecord(4);
  bbs.name = name;
  std::filesystem::create_directories(folder);
  fixture::WriteBbs(bbs, folder);
}

// Empty entries (";;", a leading ';') are common on Windows and skipped;
// quotes are taken off; an entry too long for DOS is passed over and named.
TEST(WindowsPath, EmptyQuotedAndLongEntries) {
  TempFolder dir;
  const std::string bbs = dir.MakeFolder("bbs");
  const std::string here = dir.MakeFolder("here");
  WriteFile(bbs + "/MAKEWILD.DAT", {});
  const std::string long_entry = "C:\\" + std::string(70, 'x');
  struct Case {
    std::string path;
    std::string found;
  } cases[] = {
      {";" + bbs, bbs},
      {dir.path() + "/missing;;" + bbs, bbs},
      {"\"" + bbs + "\"", bbs},
      {long_entry + ";" + bbs, bbs},
  };
  for (const Case& c : cases) {
    ScopedEnv path("PATH", c.path);
    std::filesystem::current_path(here);
    std::string directory;
    std::vector<std::string> too_long;
    EXPECT_TRUE(FindOnPath("MAKEWILD.DAT", directory, too_long).ok()) << c.path;
    EXPECT_EQ(directory, c.found) << c.path;
    EXPECT_EQ(too_long.size(), c.path.rfind(long_entry, 0) == 0 ? 1u : 0u) << c.path;
  }
}

// A host path is said with backslashes, as Windows programs write it.
TEST(WindowsPath, MappedPathsHaveBackslashes) {
  TempFolder dir;
  dir.MakeFolder("WC");
  WriteFile(dir.File("WC/ALLUSERS.DAT"), {});
  const std::string mapped = MapDosPath(dir.path() + "/wc/allusers.dat").path;
  EXPECT_EQ(mapped.find('/'), std::string::npos) << mapped;
  EXPECT_EQ(mapped.substr(mapped.size() - 16), "\\wc\\allusers.dat") << "names as given: Windows ignores case";
}

// With TALLYMAN_DRIVE_C set, a WCHOME with a drive letter names a Windows
// folder and, through the variable, a DOS one: the one holding MAKEWILD.DAT
// is used, two are refused, none is said with both places.
TEST(WindowsPath, WchomeIsAWindowsFolderAndADosPath) {
  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  const std::string windows_folder = dir.File("WC");
  const std::string dos_folder = dir.File("c") + dir.path().substr(2) + "/WC";  // C:\...\WC inside the drive
  ScopedEnv drive("TALLYMAN_DRIVE_C", dir.File("c"));
  const std::string dos_shown = Native(dos_folder) + ", drive C: as TALLYMAN_DRIVE_C sets it";
  struct Case {
    bool windows, dos;
    std::string wchome;
    const char* bbs;  // the BBS used, or nullptr
    std::string line;
  } cases[] = {
      {true, false, Native(windows_folder), "WINDOWS", ""},
      {false, true, Native(windows_folder), "DOS", ""},
      {true, true, Native(windows_folder), nullptr,
       "tallyman: WCHOME is set to '" + Native(windows_folder) + "', which names two BBS folders: the Windows folder " +
           Native(windows_folder) + " and " + dos_shown + "; write the one to use as \\\\?\\FOLDER\n"},
      {true, true, "\\\\?\\" + Native(windows_folder), "WINDOWS", ""},
      {false, false, Native(windows_folder), nullptr,
       "tallyman: WCHOME is set to '" + Native(windows_folder) + "', which holds no MAKEWILD.DAT (looked in the " +
           "Windows folder " + Native(windows_folder) + " and in " + dos_shown + ")\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(windows_folder);
    std::filesystem::remove_all(dir.File("c"));
    std::filesystem::create_directories(dir.File("c"));
    if (c.windows) WriteNamedBbs(windows_folder, "WINDOWS");
    if (c.dos) WriteNamedBbs(dos_folder, "DOS");
    ScopedEnv home("WCHOME", c.wchome);
    CliResult run = RunCli({"report", "-a", "--format=csv"});
    if (c.bbs) {
      EXPECT_EQ(run.end.exit_status, 0) << c.wchome << ": " << run.err;
      EXPECT_EQ(run.which.rfind("BBS: " + std::string(c.bbs) + "\n", 0), 0u) << c.wchome << ": " << run.which;
    } else {
      EXPECT_EQ(run.end.exit_status, 1) << c.wchome;
      EXPECT_EQ(run.err, c.line);
    }
  }
}

// A batch file's `set X="C:\My BBS"` keeps the quotes: they come off WCHOME
// and the drive variables, as off PATH; what cannot be used names WCHOME.
TEST(WindowsPath, PathVariablesLoseTheirQuotesAndBadOnesNameWchome) {
  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  const std::string bbs = dir.File("My BBS");
  WriteNamedBbs(bbs, "QUOTED");
  WriteNamedBbs(dir.File("My c/WC"), "DRIVE");
  char missing = 0;
  for (char letter = 'Y'; letter > 'D' && !missing; --letter) {
    if (!(GetLogicalDrives() & (1u << (letter - 'A')))) missing = letter;
  }
  ASSERT_NE(missing, 0) << "every drive letter is taken";
  const std::string no_drive = std::string(1, missing) + ":\\WC";
  struct Case {
    std::string wchome;
    std::optional<std::string> drive_c;
    std::string said;  // the BBS's line, or the error
  } cases[] = {
      {"\"" + Native(bbs) + "\"", std::nullopt, "BBS: QUOTED\n"},
      {"C:\\WC", "\"" + Native(dir.File("My c")) + "\"", "BBS: DRIVE\n"},
      {"\"\"", std::nullopt, "tallyman: WCHOME is set but empty; unset it or name the BBS folder\n"},
      {no_drive, std::nullopt,
       "tallyman: WCHOME is set to '" + no_drive + "', which holds no MAKEWILD.DAT (looked in " + no_drive +
           "; there is no drive " + no_drive.substr(0, 2) + ")\n"},
      {"\\\\nowhere.invalid\\share\\WC", std::nullopt,
       "tallyman: WCHOME is set to '\\\\nowhere.invalid\\share\\WC', which holds no MAKEWILD.DAT (looked in "
       "\\\\nowhere.invalid\\share\\WC)\n"},
  };
  for (const Case& c : cases) {
    ScopedEnv home("WCHOME", c.wchome);
    ScopedEnv drive("TALLYMAN_DRIVE_C", c.drive_c);
    CliResult run = RunCli({"report", "-a", "--format=csv"});
    if (c.said.rfind("BBS: ", 0) == 0) {
      EXPECT_EQ(run.end.exit_status, 0) << c.wchome << ": " << run.err;
      EXPECT_EQ(run.which.rfind(c.said, 0), 0u) << c.wchome << ": " << run.which;
    } else {
      EXPECT_EQ(run.end.exit_status, 1) << c.wchome;
      EXPECT_EQ(run.err, c.said);
    }
  }
}

// What interrupted a run is said as a Windows user names it, in the lines
// and in the history; the journal keeps the signal's number.
TEST(WindowsWords, InterruptionsHelpAndLineEnds) {
  struct Cause {
    int signal_number;
    const char* words;
  } causes[] = {{SIGINT, "Ctrl+C"}, {SIGBREAK, "Ctrl+Break"}, {kSignalOfClosedWindow, "closing the window"}};
  for (const Cause& c : causes) {
    EXPECT_EQ(InterruptCause(c.signal_number), c.words);
    EXPECT_EQ(StopWhyShown(StopForSignal(c.signal_number)), std::string("interrupted by ") + c.words);
    EXPECT_EQ(StopForSignal(c.signal_number), "interrupted by signal " + std::to_string(c.signal_number));
  }
  EXPECT_EQ(ExitStatusOfSignal(SIGBREAK), 130) << "Ctrl+Break ends the program as Ctrl+C does";
  EXPECT_EQ(StopWhyShown("ALLUSERS.DAT: disk full"), "ALLUSERS.DAT: disk full");

  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  const CliResult help = RunCli({"--help"});
  for (const std::vector<std::string>& args : {std::vector<std::string>{"/?"}, {"report", "/?"}}) {
    CliResult asked = RunCli(args);
    EXPECT_EQ(asked.end.exit_status, 0) << args.back();
    EXPECT_FALSE(asked.out.empty());
    if (args.size() == 1) {
      EXPECT_EQ(asked.out, help.out);
    }
  }

  // Files for people end their lines CRLF; standard output, json and the
  // journal stay LF.
  for (const char* format : {"text", "csv", "json"}) {
    const std::string file = dir.File(std::string("totals.") + format);
    ASSERT_EQ(RunCli({"totals", "-a", std::string("--format=") + format, "-o", file}).end.exit_status, 0) << format;
    const std::string text = ReadText(file);
    std::size_t lf = 0, crlf = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\n') continue;
      ++(i > 0 && text[i - 1] == '\r' ? crlf : lf);
    }
    EXPECT_GT(lf + crlf, 0u) << format;
    EXPECT_EQ(lf, std::string(format) == "json" ? lf + crlf : 0u) << format << ": " << text;
  }
  EXPECT_EQ(RunCli({"totals", "-a"}).out.find('\r'), std::string::npos) << "standard output";
  ASSERT_EQ(RunCli({"increase", "account", "1", "-a", "-y"}).end.exit_status, 0);
  EXPECT_EQ(ReadText(dir.File("TALLYMAN.UND")).find('\r'), std::string::npos) << "the journal";
}

// Ctrl+Break and a closed window reach the program through the console's
// control handler, not as keys: a wait for the answer to a question ends at
// once, as an interruption (wine cannot raise Ctrl+Break itself).
TEST(WindowsConsoleKeys, CtrlBreakAndAClosedWindowEndAWaitForAKey) {
  DWORD mode = 0;
  if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) GTEST_SKIP() << "no console input";
  InstallInterruptHandlers();
  for (DWORD event : {static_cast<DWORD>(CTRL_BREAK_EVENT), static_cast<DWORD>(CTRL_CLOSE_EVENT)}) {
    ClearInterrupt();
    std::thread raiser([event] {
      Sleep(200);
      RecordConsoleControl(event);
    });
    TheConsole().RawKeys();
    char key = 0;
    const int read = TheConsole().ReadKey(key);
    const int error = errno;
    TheConsole().RestoreKeys();
    raiser.join();
    EXPECT_EQ(read, -1) << event;
    EXPECT_EQ(error, EINTR) << event;
    EXPECT_EQ(PendingInterrupt(), event == CTRL_BREAK_EVENT ? SIGBREAK : 1) << event;
  }
  ClearInterrupt();
}

}  // namespace
}  // namespace tallyman
