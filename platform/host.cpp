// Which host the calls go through: the host's own, or a test's in front, by each of its seams.
#include "platform/host.h"

namespace tallyman {
namespace {

Host* g_front = nullptr;

Host& TheHost() { return g_front ? *g_front : NativeHost(); }

}  // namespace

HostFiles& TheFiles() { return TheHost(); }
HostLocks& TheLocks() { return TheHost(); }
HostMapping& TheMapping() { return TheHost(); }
HostProcesses& TheProcesses() { return TheHost(); }
HostClock& TheClock() { return TheHost(); }
HostEnvironment& TheEnvironment() { return TheHost(); }
HostConsole& TheConsole() { return TheHost(); }

void UseHost(Host* host) { g_front = host; }

}  // namespace tallyman
