// Ctrl+C, Ctrl+Break and a closed console window on Windows: the console's
// control handler records the interruption (as SIGINT, SIGBREAK, or SIGHUP
// for a closed window) and sets an event a waiting console wakes on.
#include "platform/interrupts.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "platform/windows/windows_wake.h"

namespace tallyman {
namespace {

std::atomic<int> pending{0};
HANDLE wake_event = nullptr;

BOOL WINAPI OnControl(DWORD event) {
  // A closed window ends the process when the handler returns; the pass
  // gets this while to finish its block and say so.
  if (RecordConsoleControl(event) == kSignalOfClosedWindow) Sleep(4000);
  return TRUE;
}

}  // namespace

int RecordConsoleControl(unsigned long event) {
  int signal_number = event == CTRL_BREAK_EVENT ? SIGBREAK : SIGINT;
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    signal_number = kSignalOfClosedWindow;
  }
  RequestInterrupt(signal_number);
  return signal_number;
}

void InstallInterruptHandlers() {
  if (!wake_event) wake_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

int PendingInterrupt() { return pending.load(); }

void RequestInterrupt(int signal_number) {
  int expected = 0;
  pending.compare_exchange_strong(expected, signal_number);
  if (wake_event) SetEvent(wake_event);
}

void ClearInterrupt() {
  pending.store(0);
  if (wake_event) ResetEvent(wake_event);
}

int InterruptWakeFd() { return -1; }

void* InterruptWakeEvent() { return wake_event; }

std::string InterruptCause(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "Ctrl+C";
    case SIGBREAK: return "Ctrl+Break";
    case kSignalOfClosedWindow: return "closing the window";
    default: return "signal " + std::to_string(signal_number);
  }
}

// Only the words tell Ctrl+Break from Ctrl+C: both end the program with 130.
int ExitStatusOfSignal(int signal_number) { return 128 + (signal_number == SIGBREAK ? SIGINT : signal_number); }

void DieOfSignal(int signal_number) { std::_Exit(ExitStatusOfSignal(signal_number)); }

}  // namespace tallyman
