// The console back end of the host the program is built for.
#pragma once

#ifdef _WIN32
#include "platform/windows/windows_console.h"
namespace tallyman {
using NativeConsole = WindowsConsole;
}  // namespace tallyman
#else
#include "platform/terminal_console.h"
namespace tallyman {
using NativeConsole = TerminalConsole;
}  // namespace tallyman
#endif
