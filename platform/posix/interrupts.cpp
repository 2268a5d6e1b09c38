// Signal handlers that record the signal and write to a self-pipe.
#include "platform/interrupts.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace tallyman {
namespace {

// Keeps a pending signal number and a pipe that wakes a waiting loop, so that ordinary code can
// act on a signal outside its handler. RequestInterrupt takes the same path as a real signal, and
// ClearInterrupt resets both the number and the pipe.
std::atomic<int> pending{0};
int wake_pipe[2] = {-1, -1};

void OnSignal(int signal_number) {
  int expected = 0;
  // The first signal stays until cleared: SIGTERM after SIGINT leaves SIGINT pending.
  pending.compare_exchange_strong(expected, signal_number);
  if (wake_pipe[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(wake_pipe[1], &byte, 1);
  }
}

}  // namespace

void InstallInterruptHandlers() {
  if (wake_pipe[0] < 0 && pipe(wake_pipe) == 0) {
    for (int fd : wake_pipe) {
      // Non-blocking ends keep a full pipe from stalling the handler and let ClearInterrupt's read
      // loop end once it is empty.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked wait returns with EINTR
  static_assert(SIGHUP == kSignalOfClosedWindow);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int PendingInterrupt() { return pending.load(); }

void RequestInterrupt(int signal_number) { OnSignal(signal_number); }

void ClearInterrupt() {
  pending.store(0);
  if (wake_pipe[0] >= 0) {
    char buffer[64];
    while (read(wake_pipe[0], buffer, sizeof buffer) > 0) {
    }
  }
}

int InterruptWakeFd() { return wake_pipe[0]; }

int ExitStatusOfSignal(int signal_number) { return 128 + signal_number; }

std::string InterruptCause(int signal_number) { return "signal " + std::to_string(signal_number); }

void DieOfSignal(int signal_number) {
  // The default action must be back and the signal unblocked before raise, so that the parent sees
  // a death by signal; _Exit covers a raise that returns.
  signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
  std::_Exit(128 + signal_number);
}

}  // namespace tallyman
