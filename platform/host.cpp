// Which host the calls go through.
#include "platform/host.h"

namespace tallyman {
namespace {

Host* g_front = nullptr;

}  // namespace

Host& TheHost() { return g_front ? *g_front : NativeHost(); }

void UseHost(Host* host) { g_front = host; }

}  // namespace tallyman
