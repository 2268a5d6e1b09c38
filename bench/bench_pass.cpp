// The record-pass benchmark: a version 4 user file of N users of 1,024
// bytes, half of them in the tagged level, changed once by a plain loop of
// pread and pwrite and once by the program's own pass (headless, in a child
// process of its own so that its peak memory is its own). Prints the times,
// their ratio and the peak memory; nothing is asserted.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

// Writes the BBS with the user file streamed record by record.
void BuildBbs(const std::string& folder, long users) {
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
    auto user = tallyman::fixture::MakeUser("USER " + std::to_string(n), n % 2 ? "TAGGED" : "OTHER", 100, 50);
    std::vector<uint8_t> record = tallyman::fixture::UserRecordBytes(bbs, user, static_cast<uint32_t>(n));
    std::fwrite(record.data(), 1, record.size(), out);
  }
  std::fclose(out);
}

// The plain loop: read every record, and for the tagged ones add a cent to
// the Account balance and write the record back; then flush to the disk.
double PlainLoop(const std::string& path) {
  auto start = Clock::now();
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
  return Seconds(Clock::now() - start);
}

// In the child: the whole program run headless, tagging TAGGED and adding a
// cent to the Account balance. Prints the pass time.
int RunChild(const std::string& folder) {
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
  auto start = Clock::now();
  tallyman::RunEnded end = tallyman::RunProgram(console);
  double seconds = Seconds(Clock::now() - start);
  std::printf("%.6f\n", seconds);
  return end.exit_status;
}

struct ChildResult {
  double seconds = 0;
  long peak_kib = 0;
};

ChildResult ProgramPass(const std::string& self, const std::string& folder) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(self.c_str(), self.c_str(), "--child", folder.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char text[64] = {};
  ssize_t n = read(out[0], text, sizeof text - 1);
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the program's pass failed (status %d)\n", status);
    std::exit(1);
  }
  return {std::atof(text), usage.ru_maxrss};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return RunChild(argv[2]);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<long> sizes = {10'000, 100'000, 1'000'000};
  if (argc > 1) {
    sizes.clear();
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  }
  std::string base = (std::filesystem::temp_directory_path() / "tallyman-bench-XXXXXX").string();
  if (!mkdtemp(base.data())) return 1;

  std::printf("%10s %12s %12s %7s %10s %14s\n", "users", "plain s", "program s", "ratio", "peak MiB", "program us/user");
  for (long users : sizes) {
    std::string folder = base + "/" + std::to_string(users);
    std::filesystem::create_directories(folder);
    BuildBbs(folder, users);
    std::string path = folder + "/ALLUSERS.DAT";
    PlainLoop(path);  // warms the page cache
    std::vector<double> plain, program;
    long peak = 0;
    int rounds = users >= 1'000'000 ? 3 : 5;
    for (int round = 0; round < rounds; ++round) {
      plain.push_back(PlainLoop(path));
      ChildResult pass = ProgramPass(self, folder);
      program.push_back(pass.seconds);
      peak = std::max(peak, pass.peak_kib);
    }
    double p = Median(plain), q = Median(program);
    std::printf("%10ld %12.4f %12.4f %7.2f %10.1f %14.3f\n", users, p, q, q / p, peak / 1024.0, q * 1e6 / users);
    std::fflush(stdout);
    std::filesystem::remove_all(folder);
  }
  std::filesystem::remove_all(base);
  return 0;
}
