// Which other processes have a file open, read from /proc on Linux.
#pragma once

#include <string>

#include "platform/host.h"

namespace tallyman {

// Every process's open descriptors, compared with the file by device and
// inode; a process whose descriptors may not be read is counted as not
// checked. -1 when there is no /proc to read.
int PosixOthersWithFileOpen(const std::string& path, FileOpeners& found);

}  // namespace tallyman
