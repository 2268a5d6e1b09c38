// The record-pass benchmark. A version 4 user file of N users of 1,024
// bytes, with every second, every, or every hundredth user in the tagged
// level, gets a cent added to the Account balance of the tagged users by
// each contender in turn, each on its own copy of the same file, over
// several rounds, in each state the file's cached pages can be in when a
// sysop runs the program:
//   fresh copy     copied and flushed (the kernel caches it in 64 KiB blocks)
//   read back      dropped from the cache and read back, as after a restart
//                  (read ahead into blocks of 2 MiB)
//   1 KiB writes   written 1 KiB at a time, as a BBS grows it (4 KiB pages)
// The contenders, each a process of its own:
//   read once  the file read once, in 2 MiB reads: what any pass costs
//   floor      the file read once, each tagged balance changed in the
//              blocks read and the changed pages alone written back, the
//              disk started on them every megabyte, one flush at the end
//   plain      a loop that preads every record, pwrites the matches, fsyncs
//   screens    the full-screen program, headless
//   cli        `tallyman increase account 0.01 --level=TAGGED --yes`
//   undo       `tallyman undo --yes` of that change, from its journal, on the
//              changed file put in the same state first
// With `--base DIR LABEL` the screens, the command line and the undo of the
// benchmark and program built in DIR (another revision) run in turn with
// these, on the same copies. It prints, a contender a line, the median
// times, the median ratios to the floor and (with a base) to the same
// contender of the base, and the peak memory of each program run; the share
// of the file's pages in each size of cached block, where the kernel lets
// it be read; what the pass's read under the lock costs as one read of each
// block against reads of the fields it decides on alone; what the flush of
// a plan of the tagged users and of its folder take, which a change pays
// before its first store; the peak memory of
// `tallyman levels` and of a dry run above that of `tallyman --version`; and
// the time and peak memory of the html page (with and without its users),
// the csv report and the totals. Nothing is asserted.
// `--every N` (after `--base`) runs only the tagging of every N-th user;
// `--rounds N` (after that) runs N rounds a state.
// `tallyman-bench --make FOLDER USERS EVERY` writes one such BBS and stops.
#include <fcntl.h>
#include <sys/mman.h>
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
constexpr int kAccountAt = 662;                  // version 4's Account balance in a record
constexpr int kIdentityBytes = 155;              // in use, name and level: what a record is
constexpr std::size_t kBigRead = 2 << 20;        // the floor's reads
constexpr std::size_t kSmallWrite = 1024;        // a file grown a record at a time
constexpr std::size_t kPage = 4096;
constexpr off_t kWritebackEvery = 1 << 20;
constexpr int kRecordsPerBlock = 65535 / kRecordLength;  // the pass's read-ahead block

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

// Whether a record is a user of the tagged level.
bool Tagged(const uint8_t* record) {
  bool in_use = record[0] == 0 && record[1] == 0 && record[2] == 0 && record[3] == 0;
  return in_use && record[4] != 0 && record[144] == 6 && std::memcmp(&record[145], "TAGGED", 6) == 0;
}

void AddCent(uint8_t* field) {
  int32_t balance;
  std::memcpy(&balance, field, 4);
  balance = std::min(balance + 1, 9'999'999);
  std::memcpy(field, &balance, 4);
}

// The plain loop: read every record, and for the tagged ones add a cent to
// the Account balance and write the record back; then flush to the disk.
void PlainLoop(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR);
  std::vector<uint8_t> record(kRecordLength);
  for (off_t offset = kRecordLength;; offset += kRecordLength) {
    if (pread(fd, record.data(), kRecordLength, offset) != kRecordLength) break;
    if (!Tagged(record.data())) continue;
    AddCent(&record[kAccountAt]);
    if (pwrite(fd, record.data(), kRecordLength, offset) != kRecordLength) std::abort();
  }
  fsync(fd);
  close(fd);
}

// The file read once, in big reads; with `change`, the floor: each tagged
// balance changed in the block read, the pages that changed written back
// (adjacent ones in one write), the disk started on them every megabyte,
// and one flush at the end.
void ReadOnce(const std::string& path, bool change) {
  int fd = open(path.c_str(), change ? O_RDWR : O_RDONLY);
  std::vector<uint8_t> block(kBigRead);
  off_t started = 0, written_to = 0;
  for (off_t offset = 0;; offset += static_cast<off_t>(kBigRead)) {
    ssize_t got = pread(fd, block.data(), kBigRead, offset);
    if (got <= 0) break;
    if (!change) continue;
    std::vector<bool> dirty((static_cast<std::size_t>(got) + kPage - 1) / kPage, false);
    // The block is record-aligned: 2 MiB is a whole number of records.
    for (std::size_t at = offset == 0 ? kRecordLength : 0; at + kRecordLength <= static_cast<std::size_t>(got);
         at += kRecordLength) {
      if (!Tagged(&block[at])) continue;
      AddCent(&block[at + kAccountAt]);
      dirty[(at + kAccountAt) / kPage] = true;
      dirty[(at + kAccountAt + 3) / kPage] = true;
    }
    for (std::size_t page = 0; page < dirty.size();) {
      if (!dirty[page]) {
        ++page;
        continue;
      }
      std::size_t end = page;
      while (end < dirty.size() && dirty[end]) ++end;
      const std::size_t from = page * kPage, to = std::min(end * kPage, static_cast<std::size_t>(got));
      if (pwrite(fd, &block[from], to - from, offset + static_cast<off_t>(from)) != static_cast<ssize_t>(to - from)) {
        std::abort();
      }
      written_to = offset + static_cast<off_t>(to);
      page = end;
    }
    if (written_to - started >= kWritebackEvery) {
      sync_file_range(fd, started, written_to - started, SYNC_FILE_RANGE_WRITE);
      started = written_to;
    }
  }
  if (change) fsync(fd);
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
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The states of the file's cached pages the contenders meet.
enum class CacheState { FreshCopy, ReadBack, SmallWrites };
constexpr CacheState kStates[] = {CacheState::FreshCopy, CacheState::ReadBack, CacheState::SmallWrites};

const char* StateName(CacheState state) {
  switch (state) {
    case CacheState::FreshCopy: return "fresh";
    case CacheState::ReadBack: return "readback";
    case CacheState::SmallWrites: return "1k-writes";
  }
  return "?";
}

void Flush(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  fsync(fd);
  close(fd);
}

// A copy, already on the disk, so that a contender's flush writes only its
// own changes.
void Copy(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  Flush(to);
}

// Writes `to` afresh from `from`, 1 KiB a write, and flushes it.
void CopyInSmallWrites(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<uint8_t> block(kBigRead);
  ssize_t got;
  while ((got = read(in, block.data(), block.size())) > 0) {
    for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(kSmallWrite)) {
      const std::size_t count = std::min<std::size_t>(kSmallWrite, static_cast<std::size_t>(got - at));
      if (write(out, &block[static_cast<std::size_t>(at)], count) != static_cast<ssize_t>(count)) std::abort();
    }
  }
  fsync(out);
  close(out);
  close(in);
}

// Puts the file at `path`, as it is, in the state: copied afresh, dropped
// from the cache and read back, or written again 1 KiB at a time (the copies
// are renamed over it).
void Restate(const std::string& path, CacheState state) {
  const std::string copy = path + ".state";
  switch (state) {
    case CacheState::FreshCopy:
      Copy(path, copy);
      std::filesystem::rename(copy, path);
      break;
    case CacheState::ReadBack: {
      int fd = open(path.c_str(), O_RDONLY);
      fsync(fd);
      posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      std::vector<uint8_t> block(kBigRead);
      while (read(fd, block.data(), block.size()) > 0) {
      }
      close(fd);
      break;
    }
    case CacheState::SmallWrites:
      CopyInSmallWrites(path, copy);
      std::filesystem::rename(copy, path);
      break;
  }
}

void Prepare(const std::string& master, const std::string& path, CacheState state) {
  Copy(master, path);
  if (state != CacheState::FreshCopy) Restate(path, state);
}

// The share of the file's pages cached in blocks of 2 MiB or more, of 64 KiB
// up to 2 MiB, and smaller, from the kernel's page flags (as root); empty
// where they cannot be read.
std::string FolioShares(const std::string& path) {
  constexpr int kCompoundHead = 15, kCompoundTail = 16;
  constexpr uint64_t kPresent = uint64_t{1} << 63, kFrameBits = (uint64_t{1} << 55) - 1;
  int fd = open(path.c_str(), O_RDONLY);
  const off_t size = lseek(fd, 0, SEEK_END);
  void* mapped = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) return {};
  const std::size_t pages = static_cast<std::size_t>(size) / kPage;
  const auto* bytes = static_cast<const volatile uint8_t*>(mapped);
  for (std::size_t page = 0; page < pages; ++page) (void)bytes[page * kPage];
  int pagemap = open("/proc/self/pagemap", O_RDONLY);
  int flags = open("/proc/kpageflags", O_RDONLY);
  std::vector<uint64_t> entries(pages);
  bool readable = pagemap >= 0 && flags >= 0 &&
                  pread(pagemap, entries.data(), pages * 8, static_cast<off_t>(
                      reinterpret_cast<uintptr_t>(mapped) / kPage * 8)) == static_cast<ssize_t>(pages * 8);
  std::size_t in_block[3] = {0, 0, 0};  // 2 MiB and more, 64 KiB to 2 MiB, smaller
  std::size_t block_pages = 0;
  auto count_block = [&] {
    if (block_pages == 0) return;
    in_block[block_pages >= 512 ? 0 : block_pages >= 16 ? 1 : 2] += block_pages;
    block_pages = 0;
  };
  for (std::size_t page = 0; readable && page < pages; ++page) {
    const uint64_t frame = entries[page] & kFrameBits;
    uint64_t page_flags = 0;
    if (!(entries[page] & kPresent) || frame == 0 ||
        pread(flags, &page_flags, 8, static_cast<off_t>(frame * 8)) != 8) {
      readable = false;
      break;
    }
    if (!(page_flags >> kCompoundTail & 1)) count_block();
    ++block_pages;
    if (!(page_flags >> kCompoundHead & 1) && !(page_flags >> kCompoundTail & 1)) count_block();
  }
  count_block();
  if (pagemap >= 0) close(pagemap);
  if (flags >= 0) close(flags);
  munmap(mapped, static_cast<std::size_t>(size));
  if (!readable || pages == 0) return {};
  char text[96];
  std::snprintf(text, sizeof text, "%.0f%% in 2 MiB blocks, %.0f%% in 64 KiB to 2 MiB, %.0f%% smaller",
                100.0 * in_block[0] / pages, 100.0 * in_block[1] / pages, 100.0 * in_block[2] / pages);
  return text;
}

// What the pass's read under the lock costs when every record is tagged:
// one read of each block's records (what the pass does) against, for each
// record, one read of what makes it the same user and one of its balance
// (the bytes it decides on alone). Median seconds of three rounds each.
void TimeLockedReads(const std::string& path, long users) {
  int fd = open(path.c_str(), O_RDONLY);
  std::vector<uint8_t> block(static_cast<std::size_t>(kRecordsPerBlock) * kRecordLength);
  std::vector<double> spans, fields;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    for (long first = 1; first <= users; first += kRecordsPerBlock) {
      const long count = std::min<long>(kRecordsPerBlock, users - first + 1);
      if (pread(fd, block.data(), static_cast<std::size_t>(count) * kRecordLength, first * kRecordLength) < 0) {
        std::abort();
      }
    }
    spans.push_back(Seconds(Clock::now() - start));
    start = Clock::now();
    for (long n = 1; n <= users; ++n) {
      if (pread(fd, block.data(), kIdentityBytes, n * kRecordLength) < 0 ||
          pread(fd, block.data() + kAccountAt, 4, n * kRecordLength + kAccountAt) < 0) {
        std::abort();
      }
    }
    fields.push_back(Seconds(Clock::now() - start));
  }
  close(fd);
  std::printf("%9ld  the read under the lock, every user: %.4f s a block at a time, %.4f s the fields alone\n", users,
              Median(spans), Median(fields));
}

// What a run's plan costs to put on the disk before its first store: one
// flush of a journal of its size and one of the folder it is placed in
// (medians of five), in the folder the runs use.
void FlushTimes(const std::string& folder, long users, long every, const char* tagged) {
  // The bench's users are named "USER N", so a plan line is about this long.
  constexpr std::size_t kPlanLineBytes = 44;
  const std::string plan(static_cast<std::size_t>(users / every) * kPlanLineBytes, 'x');
  const std::string path = folder + "/flush.probe";
  std::vector<double> journal, names;
  for (int round = 0; round < 5; ++round) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, plan.data(), plan.size()) != static_cast<ssize_t>(plan.size())) std::abort();
    auto start = Clock::now();
    fsync(fd);
    journal.push_back(Seconds(Clock::now() - start));
    close(fd);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    start = Clock::now();
    fsync(dir);
    names.push_back(Seconds(Clock::now() - start));
    close(dir);
    unlink(path.c_str());
  }
  std::printf("%9ld %6s flushes before the first store: the plan (%zu KiB) %.4f s, its folder %.4f s\n", users, tagged,
              plan.size() / 1024, Median(journal), Median(names));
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
  std::vector<double> seconds, undo_seconds;
  double peak = 0, undo_peak = 0;
  bool program = true;  // a run of the program, whose memory is shown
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

// The median of the rounds' ratios a[i] / b[i], as text; empty without b.
std::string RatioText(const std::vector<double>& a, const std::vector<double>* b) {
  if (!b || b->size() != a.size() || a.empty()) return {};
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.size(); ++i) ratios.push_back(a[i] / (*b)[i]);
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", Median(ratios));
  return text;
}

// The read-only commands at this size: their peak memory above the
// program's start, and the page, the csv report and the totals timed.
void ReadOnlyCommands(const std::string& folder, const std::string& program, long users) {
  double start = RunChild(folder, {program, "--version"}).peak_mib;
  double levels = RunChild(folder, {program, "levels"}).peak_mib;
  double dry = RunChild(folder, {program, "increase", "account", "0.01", "--level=TAGGED", "--dry-run"}).peak_mib;
  std::printf("%9ld  levels: %.1f MiB above the start, dry run: %.1f MiB above (start %.1f MiB)\n", users,
              levels - start, dry - start, start);
  struct Reader {
    const char* name;
    std::vector<std::string> args;
    std::vector<double> seconds;
    double peak = 0;
  } readers[] = {{"csv report", {program, "report", "-a", "--format=csv"}, {}},
                 {"html page", {program, "report", "-a", "--format=html"}, {}},
                 {"page --all-users", {program, "report", "-a", "--format=html", "--all-users"}, {}},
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--screens-child") == 0) return RunScreensChild(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--plain-child") == 0) {
    PlainLoop(argv[2]);
    return 0;
  }
  if (argc == 3 && (std::strcmp(argv[1], "--read-child") == 0 || std::strcmp(argv[1], "--floor-child") == 0)) {
    ReadOnce(argv[2], std::strcmp(argv[1], "--floor-child") == 0);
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
  std::vector<long> taggings = {2, 1, 100};
  if (argc >= first_size + 2 && std::strcmp(argv[first_size], "--every") == 0) {
    taggings = {std::atol(argv[first_size + 1])};
    first_size += 2;
  }
  // --rounds N: N rounds a state instead of 5 (3 at a million users), for
  // a figure that a noisy machine moves less.
  int rounds_asked = 0;
  if (argc >= first_size + 2 && std::strcmp(argv[first_size], "--rounds") == 0) {
    rounds_asked = std::max(1, std::atoi(argv[first_size + 1]));
    first_size += 2;
  }
  std::vector<long> sizes = {10'000, 100'000, 1'000'000};
  if (argc > first_size) {
    sizes.clear();
    for (int i = first_size; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  }
  std::string base = (std::filesystem::temp_directory_path() / "tallyman-bench-XXXXXX").string();
  if (!mkdtemp(base.data())) return 1;

  std::printf("%9s %6s %-9s %-18s %9s %7s %7s %8s %9s %7s %7s %8s\n", "users", "tagged", "state", "contender",
              "median s", "/floor", base_dir.empty() ? "" : "/base", "peak MiB", "undo s", "/floor",
              base_dir.empty() ? "" : "/base", "undo MiB");
  for (long users : sizes) {
    for (long every : taggings) {
      std::string folder = base + "/" + std::to_string(users);
      std::filesystem::create_directories(folder);
      BuildBbs(folder, users, every);
      std::string path = folder + "/ALLUSERS.DAT";
      std::string master = base + "/master.dat";
      Copy(path, master);
      const char* tagged = every == 1 ? "all" : every == 2 ? "1/2" : "1/100";
      for (CacheState state : kStates) {
        std::vector<Contender> contenders;
        Contender read_once, floor, plain;
        read_once.program = floor.program = plain.program = false;
        read_once.name = "read once";
        read_once.run = {self, "--read-child", path};
        floor.name = "floor";
        floor.run = {self, "--floor-child", path};
        plain.name = "plain";
        plain.run = {self, "--plain-child", path};
        contenders = {read_once, floor, plain};
        AddContenders(contenders, self, program, folder, "");
        if (!base_dir.empty()) {
          AddContenders(contenders, base_dir + "/tallyman-bench", base_dir + "/tallyman", folder,
                        "@" + base_label);
        }
        Prepare(master, path, state);
        const std::string shares = FolioShares(path);
        const int rounds = rounds_asked > 0 ? rounds_asked : users >= 1'000'000 ? 3 : 5;
        // Round 0 warms up; its figures are not kept.
        for (int round = 0; round <= rounds; ++round) {
          for (Contender& c : contenders) {
            Prepare(master, path, state);
            ClearHistory(folder);
            ChildResult run = RunChild(folder, c.run);
            ChildResult undo;
            if (!c.undo.empty()) {
              Restate(path, state);
              undo = RunChild(folder, c.undo);
            }
            if (round == 0) continue;
            c.seconds.push_back(run.seconds);
            c.peak = std::max(c.peak, run.peak_mib);
            if (c.undo.empty()) continue;
            c.undo_seconds.push_back(undo.seconds);
            c.undo_peak = std::max(c.undo_peak, undo.peak_mib);
          }
        }
        if (!shares.empty()) std::printf("%9ld %6s %-9s cached: %s\n", users, tagged, StateName(state), shares.c_str());
        const std::vector<double>& floor_seconds = Named(contenders, "floor")->seconds;
        for (const Contender& c : contenders) {
          // Against the same contender of the base: the median of the rounds' ratios.
          const Contender* other = base_dir.empty() || c.name.find('@') != std::string::npos
                                       ? nullptr
                                       : Named(contenders, c.name + "@" + base_label);
          std::printf("%9ld %6s %-9s %-18s %9.4f %7s %7s", users, tagged, StateName(state), c.name.c_str(),
                      Median(c.seconds), RatioText(c.seconds, &floor_seconds).c_str(),
                      RatioText(c.seconds, other ? &other->seconds : nullptr).c_str());
          if (c.program) std::printf(" %8.1f", c.peak);
          if (!c.undo.empty()) {
            std::printf(" %9.4f %7s %7s %8.1f", Median(c.undo_seconds), RatioText(c.undo_seconds, &floor_seconds).c_str(),
                        RatioText(c.undo_seconds, other ? &other->undo_seconds : nullptr).c_str(), c.undo_peak);
          }
          std::printf("\n");
        }
        std::fflush(stdout);
      }
      FlushTimes(folder, users, every, tagged);
      if (every == 1) {
        Prepare(master, path, CacheState::FreshCopy);
        TimeLockedReads(path, users);
      }
      if (every == 100) ReadOnlyCommands(folder, program, users);
      std::fflush(stdout);
      std::filesystem::remove_all(folder);
    }
  }
  std::filesystem::remove_all(base);
  return 0;
}
