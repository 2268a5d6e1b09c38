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
// Maps a view of the file as it is now (its offset a multiple of the
// 64 KiB allocation granularity, as every window's is), installing the
// exception handler the first time; the view's handle in `window` is the host's number `handle`.
int WindowsMapWindow(HANDLE file, int handle, int64_t offset, int64_t length, MappedWindow& window);
// Stores into the view; nothing reached the file once the view was lost.
long WindowsStoreAt(MappedWindow& window, const void* data, std::size_t count, int64_t offset);
// Flushes and unmaps the view (or frees what replaced a lost one).
int WindowsUnmap(MappedWindow& window);
// Writes the stores of every view of the file to the disk, before the
// file's own flush.
bool WindowsFlushViews(int handle);

}  // namespace tallyman
