// Ctrl+C, SIGINT, SIGTERM and SIGHUP: the handlers only record the signal and
// wake a waiting console; the program acts on it at its next safe point.
#pragma once

namespace tallyman {

void InstallInterruptHandlers();
// The signal waiting to be acted on, 0 when none.
int PendingInterrupt();
// Records an interruption as a signal would (tests use it directly).
void RequestInterrupt(int signal_number);
void ClearInterrupt();
// A file descriptor that becomes readable when an interruption arrives, for
// poll(); -1 before InstallInterruptHandlers.
int InterruptWakeFd();
// Ends the process with the signal's own default action after the cleanup,
// so the caller sees that signal.
[[noreturn]] void DieOfSignal(int signal_number);

}  // namespace tallyman
