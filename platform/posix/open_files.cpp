// Whether other processes have a file open: a write lease taken and let go
// at once, which the kernel grants only while no other descriptor of the
// file is open. Which they are: /proc/PID/fd of every process, each
// descriptor's file compared by device and inode, and the process's name
// from /proc/PID/comm.
#include "platform/posix/open_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tallyman {
namespace {

// Set by SIGIO once another process opened the leased file.
volatile sig_atomic_t lease_broken = 0;
void LeaseBreaks(int) { lease_broken = 1; }

// A process number, from a /proc entry's name; 0 for any other name.
long ProcessNumber(const char* name) {
  char* end = nullptr;
  long number = std::strtol(name, &end, 10);
  return end && *end == '\0' && number > 0 ? number : 0;
}

std::string ProcessName(const std::string& folder) {
  std::string name;
  int fd = open((folder + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "?";
  char text[64];
  ssize_t n = read(fd, text, sizeof text);
  close(fd);
  if (n > 0) name.assign(text, static_cast<std::size_t>(n));
  while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
  return name.empty() ? "?" : name;
}

// Whether the process is one of the kernel's own threads, which open no
// files: its flags, the ninth field of /proc/PID/stat, say so.
bool KernelThread(const std::string& folder) {
  constexpr unsigned long kKernelThreadFlag = 0x00200000;
  int fd = open((folder + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  // The name in parentheses may hold blanks: the fields count from its end.
  const char* at = std::strrchr(text, ')');
  if (!at) return false;
  for (int field = 2; field < 9 && at; ++field) at = std::strchr(at + 1, ' ');
  return at && (std::strtoul(at + 1, nullptr, 10) & kKernelThreadFlag) != 0;
}

// Whether the process has the file open: 1, 0, or -1 when its descriptors
// may not be read.
int HoldsFile(const std::string& folder, const struct stat& file) {
  const std::string fds = folder + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (!dir) return errno == EACCES || errno == EPERM ? -1 : 0;
  int holds = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0) continue;
    if (st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
      holds = 1;
      break;
    }
  }
  closedir(dir);
  return holds;
}

}  // namespace

OtherOpeners PosixAnyOtherOpener(const std::string& path) {
#ifdef F_SETLEASE
  // Never waiting in the open: another program's lease would hold it.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == EWOULDBLOCK ? OtherOpeners::Some : OtherOpeners::CannotTell;
  // A program that opens the file while the lease is held waits for it to
  // go, and the kernel tells the holder with SIGIO, which would end this
  // process: it is ignored for as long.
  struct sigaction ignore {}, earlier {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGIO, &ignore, &earlier);
  const int leased = fcntl(fd, F_SETLEASE, F_WRLCK);
  const int error = errno;
  if (leased == 0) fcntl(fd, F_SETLEASE, F_UNLCK);
  close(fd);
  sigaction(SIGIO, &earlier, nullptr);
  if (leased == 0) return OtherOpeners::None;
  return error == EAGAIN ? OtherOpeners::Some : OtherOpeners::CannotTell;
#else
  (void)path;
  return OtherOpeners::CannotTell;
#endif
}

int PosixOthersWithFileOpen(const std::string& path, FileOpeners& found) {
  found = {};
#ifndef __linux__
  // Only Linux lists each process's files in /proc: a plain POSIX host
  // cannot tell.
  (void)path;
  return -1;
#else
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) return -1;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  const long self = static_cast<long>(getpid());
  while (dirent* entry = readdir(proc)) {
    const long pid = ProcessNumber(entry->d_name);
    if (pid == 0 || pid == self) continue;
    const std::string folder = std::string("/proc/") + entry->d_name;
    switch (HoldsFile(folder, file)) {
      case 1: found.processes.push_back({ProcessName(folder), pid}); break;
      case -1:
        if (!KernelThread(folder)) ++found.unchecked;
        break;
      default: break;
    }
  }
  closedir(proc);
  return 0;
#endif
}

int PosixTakeLease(int fd) {
#ifdef F_SETLEASE
  struct sigaction caught {};
  caught.sa_handler = LeaseBreaks;
  sigemptyset(&caught.sa_mask);
  if (sigaction(SIGIO, &caught, nullptr) != 0) return -1;
  lease_broken = 0;
  return fcntl(fd, F_SETLEASE, F_WRLCK);
#else
  (void)fd;
  errno = ENOSYS;
  return -1;
#endif
}

void PosixReleaseLease(int fd) {
#ifdef F_SETLEASE
  fcntl(fd, F_SETLEASE, F_UNLCK);
#else
  (void)fd;
#endif
}

bool PosixLeaseBroken() { return lease_broken != 0; }

int PosixLeaseBreakSeconds() {
  // Linux's setting, or its default where it cannot be read.
  constexpr int kKernelDefault = 45;
  const int fd = open("/proc/sys/fs/lease-break-time", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kKernelDefault;
  char text[16] = {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  const int seconds = n > 0 ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : kKernelDefault;
}

}  // namespace tallyman
