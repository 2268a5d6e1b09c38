// Balance writes through mapped windows of the user file: every window holds
// one aligned block of the file (and, where the host places it, of memory)
// and nothing across its end, a field across a block's end is written
// positioned, and the change and its undo are exact byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sys/field_writes.h"  // kPositionedWritesVariable
#include "tests/support/fault_host.h"
#include "tests/support/test_support.h"

namespace tallyman {
namespace {

using fixture::ReadFile;
using testing::ByteOf;
using testing::CliResult;
using testing::kAccountAt;
using testing::RunCli;
using testing::ScopedEnv;
using testing::TempFolder;

// The block of cached pages a window must hold whole, and never leave.
constexpr int64_t kTwoMiB = int64_t{2} << 20;
// Records of 990 bytes: record 4236's Account field (bytes 4,194,302 to
// 4,194,305 of the file) crosses the end of the second 2 MiB block.
constexpr std::size_t kRecordLength = 990;
constexpr int kUsers = 4300;
constexpr int kAcrossBlocks = 4236;

bool IsUserFile(const std::string& path) {
  return path.size() >= 12 && path.compare(path.size() - 12, 12, "ALLUSERS.DAT") == 0;
}

void PutBalance(std::vector<uint8_t>& bytes, std::size_t at, int32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

TEST(FieldWrites, EveryWindowHoldsOneAlignedBlockAndAFieldAcrossItsEndIsWrittenAlone) {
  fixture::Bbs bbs;
  bbs.record_length = static_cast<int>(kRecordLength);
  bbs.levels = {"SYSOP", "NEW"};
  for (int n = 1; n <= kUsers; ++n) bbs.users.push_back(fixture::MakeUser("U" + std::to_string(n), "SYSOP", n));
  ASSERT_GT(ByteOf(kAcrossBlocks, kRecordLength, kAccountAt + 4), 2 * static_cast<std::size_t>(kTwoMiB));
  ASSERT_LT(ByteOf(kAcrossBlocks, kRecordLength, kAccountAt), 2 * static_cast<std::size_t>(kTwoMiB));
  TempFolder dir;
  fixture::WriteBbs(bbs, dir.path());
  ScopedEnv home("WCHOME", dir.path());
  ScopedEnv way(kPositionedWritesVariable, std::nullopt);
  const std::string path = dir.File("ALLUSERS.DAT");
  const std::vector<uint8_t> original = ReadFile(path);
  std::vector<uint8_t> expected = original;
  for (int n = 1; n <= kUsers; ++n) PutBalance(expected, ByteOf(n, kRecordLength, kAccountAt), n + 100);

  for (const char* step : {"change", "undo"}) {
    std::vector<MappedWindow> windows;
    WatchMaps([&](const std::string& file, const MappedWindow& window) {
      if (IsUserFile(file)) windows.push_back(window);
    });
    int writes = 0, across = 0;
    WatchWrites([&](const std::string& file, int64_t offset, std::size_t count) {
      if (!IsUserFile(file)) return;
      ++writes;
      if (offset / kTwoMiB != (offset + static_cast<int64_t>(count) - 1) / kTwoMiB) ++across;
    });
    const bool change = std::string(step) == "change";
    CliResult run = change ? RunCli({"increase", "account", "1.00", "-l", "SYSOP", "-y"}) : RunCli({"undo", "-y"});
    WatchMaps({});
    WatchWrites({});
    EXPECT_EQ(run.end.exit_status, 0) << step << ": " << run.err;
    EXPECT_EQ(writes, kUsers) << step << ": one write a field";
    EXPECT_EQ(across, 1) << step << ": record " << kAcrossBlocks << "'s field, positioned";
    EXPECT_GE(windows.size(), 3u) << step;
    for (const MappedWindow& window : windows) {
      EXPECT_EQ(window.offset % kTwoMiB, 0) << step << ": a window at " << window.offset;
      EXPECT_LE(window.length, kTwoMiB) << step << ": a window at " << window.offset;
#ifndef _WIN32
      EXPECT_EQ(reinterpret_cast<uintptr_t>(window.bytes) % kTwoMiB, 0u)
          << step << ": the window at " << window.offset << " is not aligned in memory";
#endif
    }
    EXPECT_EQ(ReadFile(path), change ? expected : original) << step << ": byte for byte";
  }
}

// In the usual block nothing comes between the records' read under their
// lock and their stores: no journal write or flush, no rename, no mapping
// (the window is mapped before the lock is taken), no other call at all
// but, for positioned writes, the user file's size right before each (a
// write past a cut end would make the file long again).
TEST(FieldWrites, NothingComesBetweenTheLockedReadAndTheStores) {
  fixture::Bbs bbs;
  bbs.record_length = static_cast<int>(kRecordLength);
  bbs.levels = {"SYSOP", "NEW"};
  for (int n = 1; n <= kUsers; ++n) bbs.users.push_back(fixture::MakeUser("U" + std::to_string(n), "SYSOP", n));
  for (bool positioned : {false, true}) {
    TempFolder dir;
    fixture::WriteBbs(bbs, dir.path());
    ScopedEnv home("WCHOME", dir.path());
    ScopedEnv way(kPositionedWritesVariable, positioned ? std::optional<std::string>("1") : std::nullopt);
    for (const std::vector<std::string>& run :
         {std::vector<std::string>{"increase", "account", "1", "-a", "-y"}, std::vector<std::string>{"undo", "-y"}}) {
      const std::string where = (positioned ? "positioned " : "mapped ") + run[0];
      bool locked = false, read_again = false;
      int blocks = 0;
      std::vector<std::string> between;
      WatchCalls([&](HostCall call, const std::string& path) {
        const bool user_file = IsUserFile(path);
        const bool size_check = positioned && call == HostCall::Stat;
        if (read_again && !(user_file && (call == HostCall::Write || size_check))) {
          between.push_back(std::to_string(static_cast<int>(call)) + " " + path);
        }
        if (user_file && call == HostCall::Write) read_again = false;
        if (user_file && call == HostCall::Lock) locked = !locked;
        if (user_file && call == HostCall::Read && locked) {
          read_again = true;
          ++blocks;
        }
      });
      CliResult result = RunCli(run);
      WatchCalls({});
      EXPECT_EQ(result.end.exit_status, 0) << where << result.err;
      EXPECT_GT(blocks, 60) << where << ": every block is read again under its lock";
      EXPECT_TRUE(between.empty()) << where << ": " << between.size() << " calls, the first " << between.front();
    }
  }
}

}  // namespace
}  // namespace tallyman
