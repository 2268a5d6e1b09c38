// Shared mappings on POSIX hosts, each window at an address aligned as its
// offset in the file is, so that the kernel can map a block of cached pages
// whole. A store into a page beyond the end of a
// file that another program cut short raises SIGBUS; the handler, for an
// address inside a mapped window only, puts a private zero page in place of
// the lost one and marks the window lost, so that the store completes
// harmlessly and StoreAt can say how much reached the file. Any other bus
// error goes on to the handler that was there before.
#include "platform/posix/mapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tallyman {
namespace {

// Filesystems whose files other machines write: their pages are not shared
// with those writers.
constexpr long kNetworkFilesystems[] = {
    0x6969,              // NFS
    0x517B,              // SMB
    0xFF534D42L,         // CIFS
    0xFE534D42L,         // SMB2
    0x01021997,          // 9P
    0x65735546,          // FUSE
    0x00C36400,          // Ceph
    0x5346414F,          // AFS
    0x73757245,          // Coda
};

// The windows mapped now; the bus-error handler reads them.
constexpr int kWindowSlots = 8;
struct Slot {
  std::atomic<uint8_t*> bytes{nullptr};
  std::atomic<int64_t> length{0};
  volatile sig_atomic_t lost = 0;
};
Slot slots[kWindowSlots];
struct sigaction earlier_bus_action {};
bool handler_installed = false;

void OnBusError(int signal_number, siginfo_t* info, void* context) {
  auto* address = static_cast<uint8_t*>(info->si_addr);
  for (Slot& slot : slots) {
    uint8_t* bytes = slot.bytes.load(std::memory_order_relaxed);
    if (!bytes || address < bytes || address >= bytes + slot.length.load(std::memory_order_relaxed)) continue;
    const uintptr_t page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~(page_size - 1));
    if (mmap(page, page_size, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
      slot.lost = 1;
      return;
    }
    break;
  }
  // Not a window's: the earlier handler's, or the default end.
  if (earlier_bus_action.sa_flags & SA_SIGINFO) {
    earlier_bus_action.sa_sigaction(signal_number, info, context);
    return;
  }
  if (earlier_bus_action.sa_handler != SIG_DFL && earlier_bus_action.sa_handler != SIG_IGN) {
    earlier_bus_action.sa_handler(signal_number);
    return;
  }
  signal(SIGBUS, SIG_DFL);  // the store faults again and ends the process
}

void InstallHandler() {
  if (handler_installed) return;
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGBUS, &action, &earlier_bus_action) == 0) handler_installed = true;
}

// Maps the window at an address aligned on kMappedWindowBytes: where the
// kernel placed it otherwise, the address space of a window and an
// alignment more is reserved and the window mapped at the aligned address
// inside it, the rest given back.
void* MapAligned(int fd, int64_t offset, int64_t length) {
  const auto size = static_cast<std::size_t>(length);
  const auto align = static_cast<uintptr_t>(kMappedWindowBytes);
  void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
  if (bytes == MAP_FAILED || reinterpret_cast<uintptr_t>(bytes) % align == 0) return bytes;
  munmap(bytes, size);
  const std::size_t reserved = size + static_cast<std::size_t>(align);
  void* space = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (space == MAP_FAILED) return space;
  auto* begin = static_cast<uint8_t*>(space);
  auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(begin) + align - 1) / align * align);
  bytes = mmap(aligned, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, static_cast<off_t>(offset));
  if (bytes == MAP_FAILED) {
    munmap(space, reserved);
    return bytes;
  }
  if (aligned > begin) munmap(begin, static_cast<std::size_t>(aligned - begin));
  uint8_t* end = aligned + size;
  if (end < begin + reserved) munmap(end, static_cast<std::size_t>(begin + reserved - end));
  return bytes;
}

}  // namespace

bool PosixMappingIsSound(int fd) {
#ifdef __linux__
  // Linux names a file system by its magic number: a network one is no
  // place for a shared mapping.
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return false;
  for (long type : kNetworkFilesystems) {
    if (static_cast<long>(fs.f_type) == type) return false;
  }
  return true;
#else
  // A plain POSIX host cannot tell a network file system: positioned writes.
  (void)fd;
  return false;
#endif
}

int PosixMapWindow(int fd, int64_t offset, int64_t length, MappedWindow& window) {
  InstallHandler();
  if (!handler_installed || length <= 0) {
    errno = EINVAL;
    return -1;
  }
  int free_slot = -1;
  for (int i = 0; i < kWindowSlots && free_slot < 0; ++i) {
    if (!slots[i].bytes.load()) free_slot = i;
  }
  if (free_slot < 0) {
    errno = EMFILE;
    return -1;
  }
  void* bytes = MapAligned(fd, offset, length);
  if (bytes == MAP_FAILED) return -1;
  Slot& slot = slots[free_slot];
  slot.lost = 0;
  slot.length.store(length);
  slot.bytes.store(static_cast<uint8_t*>(bytes));
  window = {fd, offset, length, static_cast<uint8_t*>(bytes), free_slot};
  return 0;
}

long PosixStoreAt(MappedWindow& window, const void* data, std::size_t count, int64_t offset) {
  if (!window.Holds(offset, count)) {
    errno = EINVAL;
    return -1;
  }
  Slot& slot = slots[window.slot];
  std::memcpy(window.bytes + (offset - window.offset), data, count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (!slot.lost) return static_cast<long>(count);
  // Pages of the window were lost: what reached the file is what lies
  // below its end now.
  struct stat st {};
  if (fstat(window.handle, &st) != 0) return -1;
  const int64_t reached = st.st_size - offset;
  if (reached <= 0) {
    errno = ENXIO;
    return -1;
  }
  return static_cast<long>(reached < static_cast<int64_t>(count) ? reached : static_cast<int64_t>(count));
}

int PosixUnmap(MappedWindow& window) {
  if (!window.bytes) return 0;
  Slot& slot = slots[window.slot];
  slot.bytes.store(nullptr);
  slot.length.store(0);
  int result = munmap(window.bytes, static_cast<std::size_t>(window.length));
  window = {};
  return result;
}

}  // namespace tallyman
