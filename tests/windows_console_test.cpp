// The Windows back end's own tests, for what wine does not show by itself:
// a closed console window, and a console buffer taller than its window.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/interrupts.h"
#include "platform/windows/windows_console.h"
#include "platform/windows/windows_wake.h"

namespace tallyman {
namespace {

TEST(WindowsConsole, AClosedWindowIsAHangUpAndCtrlCAndCtrlBreakInterruptions) {
  InstallInterruptHandlers();
  ClearInterrupt();
  EXPECT_EQ(RecordConsoleControl(CTRL_CLOSE_EVENT), 1);
  EXPECT_EQ(PendingInterrupt(), 1);
  EXPECT_EQ(WaitForSingleObject(InterruptWakeEvent(), 0), WAIT_OBJECT_0) << "a waiting console wakes";
  ClearInterrupt();
  EXPECT_EQ(RecordConsoleControl(CTRL_C_EVENT), SIGINT);
  EXPECT_EQ(RecordConsoleControl(CTRL_BREAK_EVENT), SIGBREAK) << "told apart, to be said as it was";
  EXPECT_EQ(PendingInterrupt(), SIGINT) << "the first one stays";
  ClearInterrupt();
}

// A buffer of 100 rows whose window shows rows 50 to 74: the screens are
// drawn in the window, where the sysop sees them.
TEST(WindowsConsole, ABufferTallerThanItsWindowIsDrawnInTheWindow) {
  // A console of its own when the test program has none (its output goes
  // to a file).
  if (!GetConsoleWindow()) AllocConsole();
  HANDLE buffer = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (buffer == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console to make a buffer on";
  SetConsoleScreenBufferSize(buffer, COORD{80, 100});
  SMALL_RECT window{0, 50, 79, 74};
  if (!SetConsoleWindowInfo(buffer, TRUE, &window)) {
    CloseHandle(buffer);
    GTEST_SKIP() << "this console cannot place its window";
  }
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, buffer);
  {
    WindowsConsole console;
    EXPECT_EQ(console.DisplayRows(), 25);
    console.screen.GotoRowColumn(1, 1);
    console.screen.Write("TALLYMAN");
    console.Present(true);
    wchar_t text[9] = {};
    DWORD read = 0;
    ReadConsoleOutputCharacterW(buffer, text, 8, COORD{0, 50}, &read);
    EXPECT_EQ(std::wstring(text, read), L"TALLYMAN") << "row 1 of the screen is the window's first row";
    console.Shutdown();
  }
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(buffer);
}

}  // namespace
}  // namespace tallyman
