// Shared mappings on Windows. Windows refuses to cut a file short beneath a
// mapped view, so a store fails only when the page cannot be brought in (an
// in-page error of the device). A vectored handler, for an address inside a
// view only, puts committed private memory where the view was and marks it
// lost, so that the store completes harmlessly and StoreAt reports that
// nothing reached the file; any other exception goes on.
#include "platform/windows/mapping.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tallyman {
namespace {

constexpr int kWindowSlots = 8;
struct Slot {
  std::atomic<uint8_t*> bytes{nullptr};
  std::atomic<int64_t> length{0};
  int handle = -1;
  volatile LONG lost = 0;
};
Slot slots[kWindowSlots];
PVOID handler = nullptr;

LONG CALLBACK OnException(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  if (record->ExceptionCode != EXCEPTION_IN_PAGE_ERROR || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  auto* address = reinterpret_cast<uint8_t*>(record->ExceptionInformation[1]);
  for (Slot& slot : slots) {
    uint8_t* bytes = slot.bytes.load();
    if (!bytes || address < bytes || address >= bytes + slot.length.load()) continue;
    UnmapViewOfFile(bytes);
    if (!VirtualAlloc(bytes, static_cast<SIZE_T>(slot.length.load()), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) {
      return EXCEPTION_CONTINUE_SEARCH;
    }
    slot.lost = 1;
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

bool WindowsMappingIsSound(HANDLE file) {
  // Only a file on another machine has remote-protocol information.
  FILE_REMOTE_PROTOCOL_INFO remote{};
  return !GetFileInformationByHandleEx(file, FileRemoteProtocolInfo, &remote, sizeof remote);
}

int WindowsMapWindow(HANDLE file, int handle, int64_t offset, int64_t length, MappedWindow& window) {
  if (!handler) handler = AddVectoredExceptionHandler(1, OnException);
  int free_slot = -1;
  for (int i = 0; i < kWindowSlots && free_slot < 0; ++i) {
    if (!slots[i].bytes.load()) free_slot = i;
  }
  if (!handler || free_slot < 0 || length <= 0) {
    errno = EINVAL;
    return -1;
  }
  // A mapping of the file as it is now: no size is given, so none is added.
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  if (!mapping) {
    errno = EIO;
    return -1;
  }
  void* bytes = MapViewOfFile(mapping, FILE_MAP_WRITE, static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32),
                              static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu),
                              static_cast<SIZE_T>(length));
  CloseHandle(mapping);  // the view keeps the mapping
  if (!bytes) {
    errno = EIO;
    return -1;
  }
  Slot& slot = slots[free_slot];
  slot.lost = 0;
  slot.handle = handle;
  slot.length.store(length);
  slot.bytes.store(static_cast<uint8_t*>(bytes));
  window = {handle, offset, length, static_cast<uint8_t*>(bytes), free_slot};
  return 0;
}

long WindowsStoreAt(MappedWindow& window, const void* data, std::size_t count, int64_t offset) {
  if (!window.Holds(offset, count)) {
    errno = EINVAL;
    return -1;
  }
  std::memcpy(window.bytes + (offset - window.offset), data, count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (!slots[window.slot].lost) return static_cast<long>(count);
  errno = ENXIO;
  return -1;
}

int WindowsUnmap(MappedWindow& window) {
  if (!window.bytes) return 0;
  Slot& slot = slots[window.slot];
  const bool lost = slot.lost != 0;
  slot.bytes.store(nullptr);
  slot.length.store(0);
  slot.handle = -1;
  BOOL ok = lost ? VirtualFree(window.bytes, 0, MEM_RELEASE)
                 : FlushViewOfFile(window.bytes, 0) && UnmapViewOfFile(window.bytes);
  window = {};
  if (ok) return 0;
  errno = EIO;
  return -1;
}

bool WindowsFlushViews(int handle) {
  bool ok = true;
  for (Slot& slot : slots) {
    uint8_t* bytes = slot.bytes.load();
    if (bytes && slot.handle == handle && !slot.lost) ok &= FlushViewOfFile(bytes, 0) != 0;
  }
  return ok;
}

}  // namespace tallyman
