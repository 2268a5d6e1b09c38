// Who else has the user file open.
#include "core/open_elsewhere.h"

#include "sys/run_state.h"

namespace tallyman {
namespace {

std::string ProcessList(const FileOpeners& openers) {
  std::string list;
  for (const OtherProcess& process : openers.processes) {
    if (!list.empty()) list += ", ";
    list += process.name + " (" + std::to_string(process.id) + ")";
  }
  return list;
}

std::string Unchecked(int64_t count) {
  return std::to_string(count) + (count == 1 ? " process that cannot be checked" : " processes that cannot be checked");
}

}  // namespace

OpenElsewhere FindOpenElsewhere(const std::string& host_path) {
  OpenElsewhere found;
  // The kernel is asked first; the processes are looked into (which costs
  // more the more there are) only to name those it says there are.
  found.kernel = TheProcesses().AnyOtherOpener(host_path);
  if (found.kernel == OtherOpeners::None) {
    found.known = true;
    return found;
  }
  found.known = TheProcesses().OthersWithFileOpen(host_path, found.openers) == 0;
  if (!found.known) found.openers = {};
  return found;
}

std::string OpenElsewhereText(const OpenElsewhere& found) {
  const FileOpeners& openers = found.openers;
  if (openers.processes.empty()) {
    // Processes that cannot be checked are no news unless the kernel says
    // one of them has the file.
    return found.kernel == OtherOpeners::Some ? "Also open in another process, one that cannot be checked" : "";
  }
  std::string text = "Also open in: " + ProcessList(openers);
  if (openers.unchecked > 0) text += ", and " + Unchecked(openers.unchecked);
  return text;
}

std::string OpenerNames(const OpenElsewhere& found) {
  return found.openers.processes.empty() ? "a process that cannot be checked" : ProcessList(found.openers);
}

std::string RefusedAsOpenText(const OpenElsewhere& found) {
  const std::string file = kUserFileName;
  const FileOpeners& openers = found.openers;
  if (found.kernel == OtherOpeners::None) return {};
  if (found.kernel == OtherOpeners::Some && openers.processes.empty()) {
    return file + " is open in another process, one that cannot be checked";
  }
  if (found.kernel == OtherOpeners::Some) return file + " is also open in " + ProcessList(openers);
  if (!found.known) return "this host cannot tell which processes have " + file + " open";
  if (!openers.processes.empty()) {
    std::string text = file + " is also open in " + ProcessList(openers);
    if (openers.unchecked > 0) text += ", and " + Unchecked(openers.unchecked) + " may have it open";
    return text;
  }
  if (openers.unchecked > 0) return Unchecked(openers.unchecked) + " may have " + file + " open";
  return {};
}

}  // namespace tallyman
