// Test helpers.
#include "tests/support/test_support.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "cli/command_line.h"
#include "sys/error_trap.h"
#include "tests/support/fault_host.h"
#include "platform/host.h"
#include "platform/interrupts.h"

namespace tallyman::testing {
namespace {

// A missing value removes the variable instead of setting it empty. On Windows an empty value
// removes it too, because _wputenv_s takes an empty string as a removal.
void SetVariable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // As UTF-16, as the program reads it: a narrow value would pass through
  // the ANSI code page and lose its letters beyond it.
  _wputenv_s(fixture::HostFsPath(name).wstring().c_str(), value ? fixture::HostFsPath(*value).wstring().c_str() : L"");
#else
  if (value) setenv(name.c_str(), value->c_str(), 1);
  else unsetenv(name.c_str());
#endif
}

#ifdef _WIN32
constexpr char kNoInput[] = "NUL";
#else
constexpr char kNoInput[] = "/dev/null";
#endif

}  // namespace

// The working directory belongs to the whole process, so nested folders must end in the reverse
// order of their making, as scopes do. Faults, openers and the interrupt are cleared here and
// again in the destructor, so nothing left by one test reaches the next.
TempFolder::TempFolder() {
  // A name of its own, made afresh (create_directory fails on one that exists).
  std::random_device random;
  // A name already taken leaves path_ empty and the loop draws another; attempts 0 to 99 try, and
  // the next one throws.
  for (int attempt = 0; path_.empty(); ++attempt) {
    if (attempt == 100) throw std::runtime_error("no temporary folder could be made");
    char name[32];
    std::snprintf(name, sizeof name, "tallyman-test-%08x", static_cast<unsigned>(random()));
    std::filesystem::path candidate = std::filesystem::temp_directory_path() / name;
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) path_ = candidate.generic_string();
  }
  previous_cwd_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
  ClearInjectedFaults();
  ClearOtherOpeners();
  ClearInterrupt();
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Leave the folder first: Windows won't remove a directory that is a process's current one.
  std::filesystem::current_path(previous_cwd_, ignored);
  // A test may have taken permissions away from the folder, and without them its entries couldn't
  // be deleted. Only the folder itself gets them back, not what lies within.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
  ClearInjectedFaults();
  ClearOtherOpeners();
  ClearInterrupt();
}

std::string TempFolder::MakeFolder(const std::string& name) const {
  std::filesystem::create_directories(fixture::HostFsPath(path_ + "/" + name));
  return path_ + "/" + name;
}

// The time starts at 14:05:09 and still moves on with each pause of the test clock.
ScopedLocalTime::ScopedLocalTime() { SetTestLocalTime(LocalDateTime{1996, 3, 17, 14, 5, 9}); }

ScopedLocalTime::~ScopedLocalTime() { SetTestLocalTime(std::nullopt); }

Harness::Harness(int rows, bool colour) : console(rows, colour) { ctx.out.console = &console; }

// Only RunEnded is caught; another exception passes on to the test. Nothing returned means the
// step ran to its end.
std::optional<RunEnded> Harness::Run(const std::function<void()>& step) {
  try {
    step();
  } catch (const RunEnded& end) {
    return end;
  }
  return std::nullopt;
}

// RunGuarded returns a RunEnded even when the step finishes normally, so the flag, set only after
// the step, tells the two apart.
std::optional<RunEnded> Harness::Guarded(const std::function<void()>& step) {
  bool returned = false;
  RunEnded end = RunGuarded(ctx.run, [&] {
    step();
    returned = true;
  });
  if (returned) return std::nullopt;
  return end;
}

// A blank row gives an empty string. With text in positions 2 and 3, the length is 3 - 2 + 1 = 2.
std::string Harness::Trimmed(int row) const {
  std::string text = console.screen.Text(row, 2, 78);
  auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

KeyStroke Key(NamedKey key) { return KeyForNamed(key); }
// Where char is signed, a character above 127 would be negative; the cast keeps it in 0 to 255.
KeyStroke Char(char c) { return KeyForCharacter(static_cast<uint8_t>(c)); }

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value) : name_(name) {
  // A variable that wasn't set leaves old_ empty, and the destructor then removes it again.
  if (std::string old; TheEnvironment().Environment(name, old)) old_ = old;
  SetVariable(name, value);
}

ScopedEnv::~ScopedEnv() {
  SetVariable(name_, old_);
}

// Binary mode keeps line ends as they are on disk. A file that can't be opened reads as empty,
// just like an empty one.
std::string ReadText(const std::string& path) {
  std::ifstream in(fixture::HostFsPath(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fixture::Bbs ThreeBlocksOfUsers() {
  fixture::Bbs bbs;
  bbs.levels = {"SYSOP", "NEW"};
  for (int n = 1; n <= 150; ++n) bbs.users.push_back(fixture::MakeUser("U" + std::to_string(n), "SYSOP", n * 100));
  return bbs;
}

fixture::Bbs EveryKindOfRecord(int version) {
  fixture::Bbs bbs;
  bbs.version = version;
  bbs.name = "Harbour Light BBS";
  bbs.record_length = version == 3 ? 1024 : 700;
  bbs.levels = {"SYSOP", "NEW", "MEMBER", "VIP"};
  bbs.users = {
      fixture::MakeUser("ALICE", "SYSOP", 500, 100),
      fixture::MakeUser("BOB", "SYSOP", 500, 100, 1),        // skipped
      fixture::MakeUser("", "SYSOP", 500, 100),              // no name
      fixture::MakeUser("CAROL", "SYSOP ", 500, 100),        // a trailing blank
      fixture::MakeUser("DAVE", "sysop", 500, 100),          // other case
      fixture::MakeUser("ERIN", "SYSOP", -700, -1),          // negative
      fixture::MakeUser("FRANK", "SYSOP", 9999999, 9999999),  // at the limit
      fixture::MakeUser("GRACE", "SYSOP", 9999500, 400),     // near it
      fixture::MakeUser("HEIDI", "NEW", 1234, 5678),
      fixture::MakeUser("IVAN", "SYSOP", 12345678, 0),       // above the limit
      fixture::MakeUser("JUDY", "SYSOP", 1, 1, -1),          // skipped
      fixture::MakeUser("KEN", "SYSOP", 3, 3),               // a name too long: empty
  };
  // This changes the last user in the list, so KEN must stay last: the length says 26 while the
  // name has 3 letters.
  bbs.users.back().name_length = 26;
  bbs.partial_tail = 300;
  return bbs;
}

std::string RunResult::Row(int row) const {
  std::string text = console->screen.Text(row, 2, 78);
  auto first = text.find_first_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// All keys are queued before the program starts, so their order must match the order in which it
// asks. The environment and the time are put back on return, while the console goes to the caller
// with its last screen.
RunResult RunWhole(const std::string& home, const SysopInput& typed, const std::function<void(HeadlessConsole&)>& prepare) {
  ScopedEnv wchome("WCHOME", home);
  ScopedLocalTime time;
  auto console = std::make_unique<HeadlessConsole>();
  if (prepare) prepare(*console);
  for (const KeyStroke& k : typed.tag) console->AddKey(k, 2);
  console->AddKey(Char('\r'), 2);
  for (int i = 0; i < typed.operation; ++i) console->AddKey(Key(NamedKey::Down), 2);
  console->AddKey(Char(' '), 2);
  console->AddKey(Char('\r'), 2);
  int op = typed.operation;
  // Operations 0, 4 and 8 get no amount; typing one would put the later keys out of step.
  // Operation 5 with amount 100 sends five Downs, a space, Enter, then 100 and Enter before the
  // confirming key.
  if (op != 0 && op != 4 && op != 8) console->AddText(typed.amount + "\r", 2);
  console->AddKey(Char(typed.confirm), 3);
  RunEnded end = RunProgram(*console, typed.waits);
  return {end, std::move(console)};
}

// No Enter at the end, since RunWhole adds it after the tag keys.
const std::vector<KeyStroke> kTagSysop = {Key(NamedKey::Down), Key(NamedKey::Down), Char(' ')};

namespace {

// The writes left the file position at the end, hence the rewind. The file is closed here, which
// deletes a tmpfile, so each can be read only once.
std::string ReadAll(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

}  // namespace

// The command line runs inside this process with descriptors 0 to 2 redirected, so output that
// bypasses stdio is caught as well.
CliResult RunCli(const std::vector<std::string>& args, int stdout_fd) {
  std::vector<std::string> words = {"tallyman"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Text the test has already buffered must go out now, or it would land in the captured output.
  std::fflush(stdout);
  std::fflush(stderr);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int saved[3] = {dup(0), dup(1), dup(2)};
  int nothing = open(kNoInput, O_RDONLY);
  dup2(nothing, 0);
  close(nothing);
  // With a descriptor from the caller, the temporary file stays empty and so does the captured
  // standard output.
  dup2(stdout_fd >= 0 ? stdout_fd : fileno(out), 1);
  dup2(fileno(err), 2);
  // The flush comes first, while descriptors 1 and 2 still lead to the capture; afterwards the
  // run's last words would go to the real output.
  auto restore = [&] {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd = 0; fd < 3; ++fd) {
      dup2(saved[fd], fd);
      close(saved[fd]);
    }
  };
  RunEnded end;
  try {
    end = RunCommandLine(static_cast<int>(words.size()), argv.data());
  } catch (...) {
    // What escapes the run is the test's failure: it is seen, with what the
    // run said.
    restore();
    std::fputs(ReadAll(err).c_str(), stderr);
    throw;
  }
  restore();
  CliResult result{end, ReadAll(out), {}, {}, {}};
  std::string said = ReadAll(err);
  for (std::size_t at = 0; at < said.size();) {
    std::size_t end_of_line = said.find('\n', at);
    end_of_line = end_of_line == std::string::npos ? said.size() : end_of_line + 1;
    std::string line = said.substr(at, end_of_line - at);
    bool which = line.rfind("BBS: ", 0) == 0 || line.rfind("User file: ", 0) == 0;
    static const std::regex kWhen("^tallyman: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d( run ([0-9a-f-]+))?:");
    std::smatch when;
    // "tallyman: 1996-03-17 14:05:09 run 3f-a1: done" becomes "tallyman: TIME run RUN: done", with
    // run_id 3f-a1, so tests can compare whole lines. The matches point into line, so the id is
    // taken before line is overwritten.
    if (std::regex_search(line, when, kWhen)) {
      if (when[2].matched) result.run_id = when[2].str();
      line = "tallyman: TIME" + std::string(when[1].matched ? " run RUN" : "") + ":" + when.suffix().str();
    }
    (which ? result.which : result.err) += line;
    at = end_of_line;
  }
  return result;
}

// The lock is simulated through HoldLock and matched by the file's name without its folder. The
// change is captured by copy because it is written later, when the hold runs out, just before the
// lock is released.
ForeignLock::ForeignLock(const std::string& path, off_t start, off_t length, int hold_ms, std::vector<uint8_t> change,
                         off_t change_at)
    : lock_id(HoldLock(std::filesystem::path(path).filename().string(), start, length, hold_ms,
                       change.empty() ? std::function<void()>{} : [path, change, change_at] {
                         // Opening for both reading and writing keeps the contents; writing alone
                         // would truncate the file.
                         std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
                         file.seekp(change_at);
                         file.write(reinterpret_cast<const char*>(change.data()),
                                    static_cast<std::streamsize>(change.size()));
                       })) {}
ForeignLock::~ForeignLock() { ReleaseLock(lock_id); }

#ifndef _WIN32
// A real lock needs a second process, since fcntl locks never conflict within the one that owns
// them. A length of 0 reaches to the end of the file, however far it grows.
OtherProcessLock::OtherProcessLock(const std::string& path, off_t start, off_t length) {
  int ready[2];
  if (pipe(ready) != 0) throw std::runtime_error("pipe");
  child = fork();
  if (child == 0) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    fcntl(fd, F_SETLK, &lock);
    char byte = 1;
    // The parent blocks in its read until this byte arrives, so the constructor doesn't return
    // before the child has made its lock call.
    [[maybe_unused]] ssize_t n = write(ready[1], &byte, 1);
    pause();  // until the kill at the end of the scope
    _exit(0);
  }
  char byte;
  [[maybe_unused]] ssize_t n = read(ready[0], &byte, 1);
  close(ready[0]);
  close(ready[1]);
}
OtherProcessLock::~OtherProcessLock() {
  kill(child, SIGKILL);
  // The kernel drops the child's lock when it dies; waiting makes sure that has happened, and
  // leaves no zombie.
  waitpid(child, nullptr, 0);
}
#endif

}  // namespace tallyman::testing
