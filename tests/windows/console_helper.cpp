// A helper for the Windows end-to-end tests, for what a tmux pane cannot do
// to a Windows console:
//   console_helper codepage
//       prints the console's output code page;
//   console_helper keys DELAY_MS KEY[,KEY...] PROGRAM [ARGS...]
//       starts PROGRAM in this console, and after DELAY_MS writes the keys
//       into the console's input (y, n, enter, ctrl-z, ctrl-c) or raises
//       Ctrl+Break (ctrl-break); exits with PROGRAM's status;
//   console_helper hold FILE SECONDS
//       holds FILE open for reading while denying others the right to
//       write it, as another program may, then lets go;
//   console_helper share FILE SECONDS
//       holds FILE open for reading and writing, sharing both, as a BBS
//       node does, then lets go.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

BOOL WINAPI IgnoreControl(DWORD) { return TRUE; }

INPUT_RECORD KeyEvent(WORD virtual_key, wchar_t character, DWORD control, BOOL down) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  record.Event.KeyEvent.dwControlKeyState = control;
  return record;
}

// Writes one key, down and up, into the console's input; false for a name
// it does not know.
bool WriteKey(HANDLE input, const std::wstring& name) {
  WORD key = 0;
  wchar_t character = 0;
  DWORD control = 0;
  if (name == L"enter") {
    key = VK_RETURN, character = L'\r';
  } else if (name == L"ctrl-z") {
    key = 'Z', character = 26, control = LEFT_CTRL_PRESSED;
  } else if (name == L"ctrl-c") {
    key = 'C', character = 3, control = LEFT_CTRL_PRESSED;
  } else if (name.size() == 1) {
    key = static_cast<WORD>(towupper(name[0])), character = name[0];
  } else {
    return false;
  }
  INPUT_RECORD events[2] = {KeyEvent(key, character, control, TRUE), KeyEvent(key, character, control, FALSE)};
  DWORD written = 0;
  return WriteConsoleInputW(input, events, 2, &written) != 0;
}

int Keys(int argc, wchar_t** argv) {
  if (argc < 5) return 2;
  const DWORD delay = static_cast<DWORD>(_wtoi(argv[2]));
  std::wstring command;
  for (int i = 4; i < argc; ++i) command += std::wstring(i > 4 ? L" " : L"") + L"\"" + argv[i] + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &process)) {
    std::fprintf(stderr, "console_helper: cannot start the program (%lu)\n", GetLastError());
    return 2;
  }
  Sleep(delay);
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  std::wstring keys = argv[3];
  std::size_t at = 0;
  while (at <= keys.size()) {
    std::size_t comma = keys.find(L',', at);
    if (comma == std::wstring::npos) comma = keys.size();
    const std::wstring name = keys.substr(at, comma - at);
    if (name == L"ctrl-break") {
      // To every process of the console, as the key does; this one lets it pass.
      SetConsoleCtrlHandler(IgnoreControl, TRUE);
      if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
        std::fprintf(stderr, "console_helper: cannot raise Ctrl+Break (%lu)\n", GetLastError());
      }
    } else if (!WriteKey(input, name)) {
      std::fprintf(stderr, "console_helper: cannot write the key %ls\n", name.c_str());
    }
    Sleep(200);
    at = comma + 1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}

int Hold(int argc, wchar_t** argv, bool share) {
  if (argc < 4) return 2;
  HANDLE file = share ? CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr)
                      : CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(_wtoi(argv[3]) * 1000));
  CloseHandle(file);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wstring(argv[1]) == L"codepage") {
    std::printf("%u\n", GetConsoleOutputCP());
    return 0;
  }
  if (argc >= 2 && std::wstring(argv[1]) == L"processes") {
    DWORD processes[8] = {};
    std::printf("%lu\n", GetConsoleProcessList(processes, 8));
    return 0;
  }
  if (argc >= 2 && std::wstring(argv[1]) == L"keys") return Keys(argc, argv);
  if (argc >= 2 && std::wstring(argv[1]) == L"hold") return Hold(argc, argv, false);
  if (argc >= 2 && std::wstring(argv[1]) == L"share") return Hold(argc, argv, true);
  std::fprintf(stderr,
               "usage: console_helper codepage | keys DELAY_MS KEYS PROGRAM [ARGS...] | hold|share FILE SECONDS\n");
  return 2;
}
