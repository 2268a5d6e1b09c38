// Which other processes have a file open, from the Restart Manager.
#pragma once

#include <string>

#include "platform/host.h"

namespace tallyman {

// -1 when the Restart Manager cannot be asked.
int WindowsOthersWithFileOpen(const std::wstring& path, FileOpeners& found);

}  // namespace tallyman
