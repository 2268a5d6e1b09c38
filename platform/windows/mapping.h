// Shared mappings of a file on Windows (CreateFileMapping, MapViewOfFile),
// with the in-page error of a store caught for the mapped views only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "platform/host.h"

namespace tallyman {

// False for a file on another machine (a network drive or share).
bool WindowsMappingIsSound(HANDLE file);
int64_t WindowsMappingGranularity();
// The view's handle in `window` is the host's handle number `handle`.
int WindowsMapWindow(HANDLE file, int handle, int64_t offset, int64_t length, MappedWindow& window);
long WindowsStoreAt(MappedWindow& window, const void* data, std::size_t count, int64_t offset);
int WindowsUnmap(MappedWindow& window);
// Writes the stores of every view of the file to the disk, before the
// file's own flush.
bool WindowsFlushViews(int handle);

}  // namespace tallyman
