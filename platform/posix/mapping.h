// Shared mappings of a file on POSIX hosts, with the bus error of a store
// that the file no longer reaches caught for the mapped windows only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/host.h"

namespace tallyman {

// False on a network filesystem (NFS, SMB/CIFS, 9P, FUSE, Ceph, AFS, Coda).
bool PosixMappingIsSound(int fd);
// Maps a shared window at an address aligned on kMappedWindowBytes,
// installing the bus-error handler the first time.
int PosixMapWindow(int fd, int64_t offset, int64_t length, MappedWindow& window);
// Stores into the window; after a lost page, the bytes below the file's end.
long PosixStoreAt(MappedWindow& window, const void* data, std::size_t count, int64_t offset);
// Unmaps the window; the handler no longer knows it.
int PosixUnmap(MappedWindow& window);

}  // namespace tallyman
