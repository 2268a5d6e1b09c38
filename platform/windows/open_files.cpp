// Which other processes have a file open: a Restart Manager session with
// the file as its one resource, and RmGetList's processes.
#include "platform/windows/open_files.h"

#include <windows.h>

#include <restartmanager.h>

#include <vector>

namespace tallyman {
namespace {

std::string Narrowed(const wchar_t* wide) {
  // The size asked for with length -1 counts the terminating null, so "abc" gives 4 and a string
  // of 3. An empty name gives 1 and a failed conversion 0; both come back as "?".
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return "?";
  std::string text(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  return text;
}

}  // namespace

int WindowsOthersWithFileOpen(const std::wstring& path, FileOpeners& found) {
  found = {};
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) return -1;
  LPCWSTR files[] = {path.c_str()};
  int result = -1;
  if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
    std::vector<RM_PROCESS_INFO> processes(8);
    UINT needed = 0, count = 0;
    DWORD reasons = 0;
    DWORD status = ERROR_MORE_DATA;
    // The list can grow between two calls, so the call repeats until it fits, with four places
    // more than were needed. Each round sets count to the room there is, because RmGetList
    // overwrites it with the number filled in.
    while (status == ERROR_MORE_DATA) {
      count = static_cast<UINT>(processes.size());
      status = RmGetList(session, &needed, &count, processes.data(), &reasons);
      if (status == ERROR_MORE_DATA) processes.resize(needed + 4);
    }
    if (status == ERROR_SUCCESS) {
      const DWORD self = GetCurrentProcessId();
      for (UINT i = 0; i < count; ++i) {
        // This program may hold the file open itself; only others belong in the list.
        if (processes[i].Process.dwProcessId == self) continue;
        found.processes.push_back({Narrowed(processes[i].strAppName), static_cast<long>(processes[i].Process.dwProcessId)});
      }
      result = 0;
    }
  }
  RmEndSession(session);
  return result;
}

}  // namespace tallyman
