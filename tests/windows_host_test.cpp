// The Windows host's own rules, which the POSIX suites cannot show: PATH as
// Windows writes it, paths said with backslashes, and a wait for a key that
// Ctrl+Break or a closed window ends at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/interrupts.h"
#include "platform/path_map.h"
#include "platform/windows/windows_wake.h"
#include "sys/file_services.h"
#include "tests/support/test_support.h"

namespace tallyman {
namespace {

using fixture::WriteFile;
using testing::ScopedEnv;
using testing::TempFolder;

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
