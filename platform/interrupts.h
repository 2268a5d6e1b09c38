// Ctrl+C, SIGINT, SIGTERM and SIGHUP: the handlers only record the signal and
// wake a waiting console; the program acts on it at its next safe point, and
// says what it was in its host's words.
#pragma once

#include <string>

namespace tallyman {

// The number a closed terminal or console window is recorded as: SIGHUP's,
// which Windows lacks and is given for it.
constexpr int kSignalOfClosedWindow = 1;

void InstallInterruptHandlers();
// The signal waiting to be acted on, 0 when none.
int PendingInterrupt();
// Records an interruption as a signal would (tests use it directly).
void RequestInterrupt(int signal_number);
void ClearInterrupt();
// A file descriptor that becomes readable when an interruption arrives, for
// poll(); -1 before InstallInterruptHandlers.
int InterruptWakeFd();
// What interrupted a run, as its host's users name it, after "interrupted
// by": "signal 15" on POSIX; "Ctrl+C", "Ctrl+Break" or "closing the window"
// on Windows.
std::string InterruptCause(int signal_number);
// 128 plus the signal's number, as a shell shows a program a signal ended
// (on Windows Ctrl+Break as Ctrl+C, 130, as it always has).
int ExitStatusOfSignal(int signal_number);
// Ends the process with the signal's own default action after the cleanup,
// so the caller sees that signal.
[[noreturn]] void DieOfSignal(int signal_number);

}  // namespace tallyman
