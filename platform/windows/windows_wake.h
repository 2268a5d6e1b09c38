// What the Windows console back end waits on besides its input: the event
// the control handler sets when an interruption arrives.
#pragma once

namespace tallyman {

// The event (a HANDLE), null before InstallInterruptHandlers.
void* InterruptWakeEvent();

}  // namespace tallyman
