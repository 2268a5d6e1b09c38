// Whether other processes have a file open, asked of the kernel with a
// write lease, and which they are, read from /proc, on Linux.
#pragma once

#include <string>

#include "platform/host.h"

namespace tallyman {

// Whether a write lease on the file would be granted: it is only while no
// other descriptor of it is open anywhere. CannotTell where leases are not
// had (not the file's owner without CAP_LEASE, a filesystem without them).
OtherOpeners PosixAnyOtherOpener(const std::string& path);
// Every process's open descriptors, compared with the file by device and
// inode; a process whose descriptors may not be read is counted as not
// checked. -1 when there is no /proc to read.
int PosixOthersWithFileOpen(const std::string& path, FileOpeners& found);
// The lease held through a pass: SIGIO, which the kernel sends when another
// process opens the file, is caught (its default would end the process).
int PosixTakeLease(int fd);
void PosixReleaseLease(int fd);
bool PosixLeaseBroken();
int PosixLeaseBreakSeconds();

}  // namespace tallyman
