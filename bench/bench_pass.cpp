// The record-pass benchmark. A version 4 user file of N users of 1,024
// bytes, with every second, every, or every hundredth user in the tagged
// level, gets a cent added to the Account balance of the tagged users by
// each contender in turn, each on a fresh copy of the same file, over
// several rounds:
//   plain    a loop that preads every record, pwrites the matches, fsyncs once
//            (a process of its own, as the others are)
//   screens  the full-screen program, headless, in a child process
//   cli      `tallyman increase account 0.01 --level=TAGGED --yes`
//   undo     `tallyman undo --yes` of that change, from its journal
// With `--base DIR LABEL` the screens, the command line and the undo of the
// benchmark and program built in DIR (another revision) run in turn with
// these, on the same copies. It prints, a contender a line, the median
// times, the median ratios to the plain loop (and, with a base, to the same
// contender of the base; the undo's to its change) and the peak memory of
// each program run, and the peak memory of `tallyman levels` and of a dry
// run above that of `tallyman --version`; and the time and peak memory of the
// html page (with and without its users), the csv report and the totals.
// Nothing is asserted.
// `tallyman-bench --make FOLDER USERS EVERY` writes one such BBS and stops.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/main_sequence.h"
#include "platform/headless_console.h"
#include "platform/key_decode.h"
#include "tools/bbs_builder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRecordLength = 1024;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Writes the BBS with the user file streamed record by record; user n is
// tagged when n % every == 1 % every.
void BuildBbs(const std::string& folder, long users, long every) {
  tallyman::fixture::Bbs bbs;
  bbs.version = 4;
  bbs.name = "Benchmark BBS";
  bbs.user_directory = folder + "/";
  bbs.levels = {"TAGGED", "OTHER"};
  bbs.record_length = kRecordLength;
  tallyman::fixture::WriteFile(folder + "/MAKEWILD.DAT", tallyman::fixture::MakeWildBytes(bbs));
  tallyman::fixture::WriteFile(folder + "/SECLEVEL.DAT", tallyman::fixture::SecLevelBytes(bbs));
  FILE* out = std::fopen((folder + "/ALLUSERS.DAT").c_str(), "wb");
  std::vector<uint8_t> header = tallyman::fixture::AllUsersBytes(bbs);
  std::fwrite(header.data(), 1, header.size(), out);
  for (long n = 1; n <= users; ++n) {
    bool tagged = n % every == 1 % every;
    auto user = tallyman::fixture::MakeUser("USER " + std::to_string(n), tagged ? "TAGGED" : "OTHER", 100, 50);
    std::vector<uint8_t> record = tallyman::fixture::UserRecordBytes(bbs, user, static_cast<uint32_t>(n));
    std::fwrite(record.data(), 1, record.size(), out);
  }
  std::fclose(out);
}

// The plain loop: read every record, and for the tagged ones add a cent to
// the Account balance and write the record back; then flush to the disk.
void PlainLoop(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR);
  std::vector<uint8_t> record(kRecordLength);
  for (off_t offset = kRecordLength;; offset += kRecordLength) {
    if (pread(fd, record.data(), kRecordLength, offset) != kRecordLength) break;
    bool in_use = record[0] == 0 && record[1] == 0 && record[2] == 0 && record[3] == 0;
    if (!in_use || record[4] == 0 || record[144] != 6 || std::memcmp(&record[145], "TAGGED", 6) != 0) continue;
    int32_t balance;
    std::memcpy(&balance, &record[662], 4);
    balance = std::min(balance + 1, 9'999'999);
    std::memcpy(&record[662], &balance, 4);
    if (pwrite(fd, record.data(), kRecordLength, offset) != kRecordLength) std::abort();
  }
  fsync(fd);
  close(fd);
}

// In the child: the whole program run headless, tagging TAGGED and adding a
// cent to the Account balance.
int RunScreensChild(const std::string& folder) {
  if (chdir(folder.c_str()) != 0) return 2;
  setenv("WCHOME", folder.c_str(), 1);
  tallyman::HeadlessConsole console;
  using tallyman::KeyForCharacter;
  using tallyman::KeyForNamed;
  using tallyman::NamedKey;
  console.AddKey(KeyForNamed(NamedKey::Down), 2);  // OTHER sorts first
  console.AddKey(KeyForCharacter(' '), 2);
  console.AddKey(KeyForCharacter('\r'), 2);
  console.AddKey(KeyForNamed(NamedKey::Down), 2);
  console.AddKey(KeyForNamed(NamedKey::Down), 2);
  console.AddKey(KeyForCharacter(' '), 2);
  console.AddKey(KeyForCharacter('\r'), 2);
  console.AddText("0.01\r", 2);
  console.AddKey(KeyForCharacter('y'), 3);
  return tallyman::RunProgram(console).exit_status;
}

struct ChildResult {
  double seconds = 0;
  double peak_mib = 0;
};

// Runs a program in the folder, its output thrown away; the time is the
// whole run's, the peak memory the child's own.
ChildResult RunChild(const std::string& folder, const std::vector<std::string>& args) {
  auto start = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    setenv("WCHOME", folder.c_str(), 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  double seconds = Seconds(Clock::now() - start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", args[0].c_str(), status);
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss / 1024.0};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A fresh copy, already on the disk, so that a contender's flush writes only
// its own changes.
void Copy(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  int fd = open(to.c_str(), O_RDONLY);
  fsync(fd);
  close(fd);
}

// The journal history of earlier rounds goes, so that each change and its
// undo write the same files.
void ClearHistory(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("TALLYMAN.UND", 0) == 0) std::filesystem::remove(entry.path());
  }
}

// One contender: what it runs, given the folder; for a change, the undo of
// it too.
struct Contender {
  std::string name;
  std::vector<std::string> run;
  std::vector<std::string> undo;  // empty when it has none
  std::vector<double> seconds, to_plain, undo_seconds, undo_to_change;
  double peak = 0, undo_peak = 0;
};

// The contenders of one build: its screens (inside its benchmark binary),
// its command line and the undo of that change.
void AddContenders(std::vector<Contender>& contenders, const std::string& bench, const std::string& program,
                   const std::string& folder, const std::string& label) {
  Contender screens, cli;
  screens.name = "screens" + label;
  screens.run = {bench, "--screens-child", folder};
  cli.name = "cli" + label;
  cli.run = {program, "increase", "account", "0.01", "--level=TAGGED", "--yes"};
  cli.undo = {program, "undo", "--yes"};
  contenders.push_back(screens);
  contenders.push_back(cli);
}

const Contender* Named(const std::vector<Contender>& contenders, const std::string& name) {
  for (const Contender& c : contenders) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--screens-child") == 0) return RunScreensChild(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--plain-child") == 0) {
    PlainLoop(argv[2]);
    return 0;
  }
  // Writes one benchmark BBS and stops, for a profiler to run the program on.
  if (argc == 5 && std::strcmp(argv[1], "--make") == 0) {
    BuildBbs(argv[2], std::atol(argv[3]), std::atol(argv[4]));
    return 0;
  }
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string program = (std::filesystem::path(self).parent_path() / "tallyman").string();
  // --base DIR LABEL: the benchmark and the program of another revision,
  // built in DIR, run in turn with this one's.
  std::string base_dir, base_label;
  int first_size = 1;
  if (argc >= 4 && std::strcmp(argv[1], "--base") == 0) {
    base_dir = argv[2];
    base_label = argv[3];
    first_size = 4;
  }
  std::vector<long> sizes = {10'000, 100'000, 1'000'000};
  if (argc > first_size) {
    sizes.clear();
    for (int i = first_size; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  }
  std::string base = (std::filesystem::temp_directory_path() / "tallyman-bench-XXXXXX").string();
  if (!mkdtemp(base.data())) return 1;

  std::printf("%9s %6s %-22s %9s %7s %7s %9s %9s %8s %9s\n", "users", "tagged", "contender", "median s", "/plain",
              base_dir.empty() ? "" : "/base", "peak MiB", "undo s", "undo/chg", "undo MiB");
  for (long users : sizes) {
    for (long every : {2L, 1L, 100L}) {
      std::string folder = base + "/" + std::to_string(users);
      std::filesystem::create_directories(folder);
      BuildBbs(folder, users, every);
      std::string path = folder + "/ALLUSERS.DAT";
      std::string master = base + "/master.dat";
      Copy(path, master);
      std::vector<Contender> contenders;
      AddContenders(contenders, self, program, folder, "");
      if (!base_dir.empty()) {
        AddContenders(contenders, base_dir + "/tallyman-bench", base_dir + "/tallyman", folder, "@" + base_label);
      }
      std::vector<double> plain;
      int rounds = users >= 1'000'000 ? 3 : 5;
      for (int round = 0; round <= rounds; ++round) {
        Copy(master, path);
        double p = RunChild(folder, {self, "--plain-child", path}).seconds;
        if (round > 0) plain.push_back(p);  // the first round warms the page cache
        for (Contender& c : contenders) {
          Copy(master, path);
          ClearHistory(folder);
          ChildResult run = RunChild(folder, c.run);
          ChildResult undo;
          if (!c.undo.empty()) undo = RunChild(folder, c.undo);
          if (round == 0) continue;
          c.seconds.push_back(run.seconds);
          c.to_plain.push_back(run.seconds / p);
          c.peak = std::max(c.peak, run.peak_mib);
          if (c.undo.empty()) continue;
          c.undo_seconds.push_back(undo.seconds);
          c.undo_to_change.push_back(undo.seconds / run.seconds);
          c.undo_peak = std::max(c.undo_peak, undo.peak_mib);
        }
      }
      const char* tagged = every == 1 ? "all" : every == 2 ? "1/2" : "1/100";
      std::printf("%9ld %6s %-22s %9.4f\n", users, tagged, "plain", Median(plain));
      for (const Contender& c : contenders) {
        // Against the same contender of the base: the median of the rounds' ratios.
        std::string to_base;
        const Contender* other = base_dir.empty() || c.name.find('@') != std::string::npos
                                     ? nullptr
                                     : Named(contenders, c.name + "@" + base_label);
        if (other) {
          std::vector<double> ratios;
          for (std::size_t i = 0; i < c.seconds.size(); ++i) ratios.push_back(c.seconds[i] / other->seconds[i]);
          char text[16];
          std::snprintf(text, sizeof text, "%.2f", Median(ratios));
          to_base = text;
        }
        std::printf("%9ld %6s %-22s %9.4f %7.2f %7s %9.1f", users, tagged, c.name.c_str(), Median(c.seconds),
                    Median(c.to_plain), to_base.c_str(), c.peak);
        if (!c.undo.empty()) {
          std::printf(" %9.4f %8.2f %9.1f", Median(c.undo_seconds), Median(c.undo_to_change), c.undo_peak);
        }
        std::printf("\n");
      }
      std::fflush(stdout);
      if (every == 100) {
        // Read-only commands: their peak memory above the program's start.
        double start = RunChild(folder, {program, "--version"}).peak_mib;
        double levels = RunChild(folder, {program, "levels"}).peak_mib;
        double dry = RunChild(folder, {program, "increase", "account", "0.01", "--level=TAGGED", "--dry-run"}).peak_mib;
        std::printf("%9ld  levels: %.1f MiB above the start, dry run: %.1f MiB above (start %.1f MiB)\n", users,
                    levels - start, dry - start, start);
        // The html page, with and without its users, against the csv
        // report and the totals of the same file: median times of three
        // rounds, peak memory above the start.
        struct Reader {
          const char* name;
          std::vector<std::string> args;
          std::vector<double> seconds;
          double peak = 0;
        } readers[] = {{"csv report", {program, "report", "-a", "--format=csv"}, {}},
                       {"html page", {program, "report", "-a", "--format=html"}, {}},
                       {"page --no-users", {program, "report", "-a", "--format=html", "--no-users"}, {}},
                       {"totals", {program, "totals"}, {}}};
        for (int round = 0; round < 3; ++round) {
          for (Reader& reader : readers) {
            ChildResult run = RunChild(folder, reader.args);
            reader.seconds.push_back(run.seconds);
            reader.peak = std::max(reader.peak, run.peak_mib);
          }
        }
        for (const Reader& reader : readers) {
          std::printf("%9ld  %-16s %8.3f s  %6.1f MiB above the start\n", users, reader.name, Median(reader.seconds),
                      reader.peak - start);
        }
      }
      std::filesystem::remove_all(folder);
    }
  }
  std::filesystem::remove_all(base);
  return 0;
}
