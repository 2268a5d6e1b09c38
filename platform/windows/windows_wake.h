// What the Windows console back end waits on besides its input: the event
// the control handler sets when an interruption arrives.
#pragma once

namespace tallyman {

// The event (a HANDLE), null before InstallInterruptHandlers.
void* InterruptWakeEvent();

// What the console's control handler does with an event (CTRL_C_EVENT,
// CTRL_CLOSE_EVENT, ...): records it as the signal it stands for (SIGINT,
// or 1, a hang-up, for a closed window) and gives that signal.
int RecordConsoleControl(unsigned long event);

}  // namespace tallyman
