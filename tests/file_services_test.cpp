// The DOS file services on host folders: each operation's main path and
// errors, the path mapping, and faults injected at the host layer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sys/wait.h>

#include "platform/path_map.h"
#include "sys/file_services.h"
#include "sys/host_io.h"
#include "tests/support/test_support.h"

namespace tallyman {
namespace {

using fixture::ReadFile;
using fixture::WriteFile;
using testing::ScopedEnv;
using testing::TempFolder;

std::vector<uint8_t> Counting(std::size_t n) {
  std::vector<uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

TEST(ECodeForErrno, MapsHostErrorsToDosCodes) {
  struct Case {
    int error;
    int16_t code;
  } cases[] = {{ENOENT, 258}, {ENOTDIR, 259}, {EMFILE, 260}, {ENFILE, 260}, {EACCES, 261}, {EPERM, 261},
               {EROFS, 261},  {EBADF, 262},   {EAGAIN, 289}, {ENOSPC, 295}, {EIO, 339}};
  for (const Case& c : cases) EXPECT_EQ(ECodeForErrno(c.error), c.code) << c.error;
}

TEST(FileServices, OpenSizeReadAndTheFilePointer) {
  TempFolder dir;
  WriteFile(dir.File("DATA.BIN"), Counting(1280));
  FileServices fs;
  int16_t version = 0;
  GetDosVersion(version);
  EXPECT_GE(version, 330);

  uint16_t handle = 0;
  OpenFile(fs, 0, "data.bin", 64, 0, handle);
  ASSERT_EQ(fs.ECode, 0);
  ASSERT_NE(handle, 0);
  int64_t size = 0;
  GetFileSize(fs, handle, size);
  EXPECT_EQ(size, 1280);

  std::vector<uint8_t> block(256);
  uint16_t count = 100;
  TransferBlock(fs, handle, 0, 0, block.data(), count);
  EXPECT_EQ(count, 100);
  EXPECT_EQ(block[0], 1) << "after GetFileSize, position 0 reads from the first byte";
  count = 10;
  TransferBlock(fs, handle, 0, 0, block.data(), count);
  EXPECT_EQ(block[0], static_cast<uint8_t>(100 * 7 + 1)) << "position 0 goes on from the pointer";

  count = 256;
  TransferBlock(fs, handle, 0, 1180, block.data(), count);
  EXPECT_EQ(fs.ECode, 0);
  EXPECT_EQ(count, 100) << "a read that meets the end moves fewer bytes";
  count = 256;
  TransferBlock(fs, handle, 0, 1280, block.data(), count);
  EXPECT_EQ(fs.ECode, 0);
  EXPECT_EQ(count, 0);

  count = 7;
  TransferBlock(fs, handle, 5, 0, block.data(), count);
  EXPECT_EQ(fs.ECode, 3);
  EXPECT_EQ(count, 7);

  OpenFile(fs, 4, "DATA.BIN", 64, 0, handle);
  EXPECT_EQ(fs.ECode, 1);
  uint16_t kept = handle;
  OpenFile(fs, 2, "", 0, 0, handle);
  EXPECT_EQ(fs.ECode, 0);
  EXPECT_EQ(handle, kept) << "closing by an empty name keeps the caller's handle";
  CloseFile(fs, handle);
  EXPECT_EQ(fs.ECode, 262) << "the handle is closed already";
}

TEST(FileServices, OpenErrors) {
  TempFolder dir;
  WriteFile(dir.File("RO.DAT"), Counting(10));
  chmod(dir.File("RO.DAT").c_str(), 0444);
  FileServices fs;
  uint16_t handle = 0;
  OpenFile(fs, 0, "MISSING.DAT", 64, 0, handle);
  EXPECT_EQ(fs.ECode, 258);
  OpenFile(fs, 0, "NOFOLDER\\MISSING.DAT", 64, 0, handle);
  EXPECT_EQ(fs.ECode, 259);
  OpenFile(fs, 0, "Q:\\MISSING.DAT", 64, 0, handle);
  EXPECT_EQ(fs.ECode, 259) << "a drive without a variable does not exist";
  OpenFile(fs, 0, dir.path(), 64, 0, handle);
  EXPECT_EQ(fs.ECode, 261) << "a folder cannot be opened as a file";
  if (geteuid() != 0) {
    OpenFile(fs, 2, "RO.DAT", 66, 0, handle);
    EXPECT_EQ(fs.ECode, 261);
  }
  OpenFile(fs, 0, "RO.DAT", 64, 0, handle);
  EXPECT_EQ(fs.ECode, 0) << "a read-only file opens for reading";
  EXPECT_NE(handle, 0);
}

TEST(FileServices, CreateAppendAndWriteModes) {
  TempFolder dir;
  FileServices fs;
  uint16_t handle = 0;
  OpenFile(fs, 1, "NEW.DAT", 66, 0, handle);
  ASSERT_EQ(fs.ECode, 0);
  std::vector<uint8_t> data = {'a', 'b', 'c', 0x1A};
  uint16_t count = 4;
  TransferBlock(fs, handle, 1, 0, data.data(), count);
  EXPECT_EQ(count, 4);
  CloseFile(fs, handle);
  OpenFile(fs, 3, "NEW.DAT", 66, 0, handle);
  ASSERT_EQ(fs.ECode, 0);
  std::vector<uint8_t> more = {'d', 'e'};
  count = 2;
  TransferBlock(fs, handle, 1, 0, more.data(), count);  // overwrites the end mark
  std::vector<uint8_t> block = {'f', 'g', 'h'};
  count = 3;
  TransferBlock(fs, handle, 11, 0, block.data(), count);
  EXPECT_EQ(count, 3);
  CloseFile(fs, handle);
  std::vector<uint8_t> expected = {'a', 'b', 'c', 'd', 'e', 0xFD, 0xFF, 0xFF, 0, 0, 3, 0, 'f', 'g', 'h'};
  EXPECT_EQ(ReadFile(dir.File("NEW.DAT")), expected);

  OpenFile(fs, 0, "NEW.DAT", 64, 0, handle);
  ASSERT_EQ(fs.ECode, 0);
  std::vector<uint8_t> read_back(3, 0);
  count = 3;
  TransferBlock(fs, handle, 10, 5, read_back.data(), count);
  EXPECT_EQ(fs.ECode, 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(read_back, block) << "mode 10 skips the 7-byte header";
}

TEST(FileServices, CountMatchingFiles) {
  TempFolder dir;
  WriteFile(dir.File("ALLUSERS.DAT"), {});
  WriteFile(dir.File("allusers.bak"), {});
  WriteFile(dir.File(".hidden.dat"), {});
  dir.MakeFolder("SUBDIR.DAT");
  struct Case {
    const char* name;
    int count;
  } cases[] = {{"ALLUSERS.DAT", 1}, {"allusers.dat", 1}, {"ALLUSERS.*", 2}, {"*.DAT", 3}, {"?LLUSERS.DA?", 1},
               {"NOPE.DAT", 0},     {"NOFOLDER\\X", 0},  {"", 0},          {"Q:\\X", 0},  {"*", 4}};
  for (const Case& c : cases) {
    int16_t count = -1;
    CountMatchingFiles(c.name, count);
    EXPECT_EQ(count, c.count) << c.name;
  }
}

TEST(FileServices, DirectoryOperations) {
  TempFolder dir;
  ScopedEnv drive_d("TALLYMAN_DRIVE_D", dir.path());
  std::string sub = dir.MakeFolder("WC/NODE1");
  ASSERT_EQ(chdir(sub.c_str()), 0);
  FileServices fs;
  int16_t drive = 0;
  std::string path(67, ' ');
  DirectoryOperation(fs, 1, drive, path);
  EXPECT_EQ(fs.ECode, 0);
  EXPECT_EQ(drive, 4) << "the longest mapped prefix gives drive D:";
  EXPECT_EQ(path.substr(0, 9), std::string("WC\\NODE1\0", 9));
  EXPECT_EQ(path.size(), 67u);
  EXPECT_EQ(path[10], ' ') << "bytes after the NUL keep the caller's spaces";

  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  path.assign(67, ' ');
  drive = 0;
  DirectoryOperation(fs, 1, drive, path);
  EXPECT_EQ(path[0], '\0') << "the root of a drive is the empty text";

  std::string target = "D:\\WC\\NEWDIR";
  DirectoryOperation(fs, 3, drive, target);
  EXPECT_EQ(fs.ECode, 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/WC/NEWDIR"));
  std::string into = "d:\\wc\\newdir";
  DirectoryOperation(fs, 2, drive, into);
  EXPECT_EQ(fs.ECode, 0);
  EXPECT_EQ(std::filesystem::current_path().string(), dir.path() + "/WC/NEWDIR");
  std::string nowhere = "D:\\NOWHERE";
  DirectoryOperation(fs, 2, drive, nowhere);
  EXPECT_EQ(fs.ECode, 259);
  std::string empty;
  DirectoryOperation(fs, 4, drive, empty);
  EXPECT_EQ(fs.ECode, 0) << "an empty path makes no directory call";
}

TEST(FileServices, FindOnPath) {
  TempFolder dir;
  std::string dos = dir.MakeFolder("dos");
  std::string bbs = dir.MakeFolder("bbs");
  std::string here = dir.MakeFolder("here");
  WriteFile(bbs + "/MAKEWILD.DAT", {});
  ASSERT_EQ(chdir(here.c_str()), 0);
  FileServices fs;
  struct Case {
    std::string path;
    int16_t ecode;
    std::string found;
  } cases[] = {
      {dos + ":" + bbs + "/", 0, bbs + "/"},
      {dos + ":" + bbs, 0, bbs},
      {dos + "::" + bbs, 258, ""},
      {":" + bbs, 258, ""},
      {dir.path() + "/missing:" + bbs, 0, bbs},
  };
  for (const Case& c : cases) {
    ScopedEnv path("PATH", c.path);
    std::string directory(67, ' ');
    FindOnPath(fs, "makewild.dat", 0, directory);
    EXPECT_EQ(fs.ECode, c.ecode) << c.path;
    if (c.ecode == 0) {
      EXPECT_EQ(directory.substr(0, directory.find('\0')), c.found);
    } else {
      EXPECT_EQ(directory, std::string(67, ' ')) << "the buffer is left as it was";
    }
  }
  WriteFile(here + "/MAKEWILD.DAT", {});
  ScopedEnv path("PATH", bbs);
  std::string directory(67, ' ');
  FindOnPath(fs, "MAKEWILD.DAT", 0, directory);
  EXPECT_EQ(fs.ECode, 0);
  EXPECT_EQ(directory[0], '\0') << "the current folder comes first";
  FindOnPath(fs, "", 0, directory);
  EXPECT_EQ(fs.ECode, 258);
}

TEST(PathMap, DrivesHostPathsSeparatorsAndCase) {
  TempFolder dir;
  std::string c_drive = dir.MakeFolder("c");
  dir.MakeFolder("c/WC/Data");
  WriteFile(c_drive + "/WC/Data/AllUsers.Dat", {});
  WriteFile(c_drive + "/WC/Data/ALLUSERS.DAT", {});
  ScopedEnv drive_c("TALLYMAN_DRIVE_C", c_drive);
  struct Case {
    std::string dos;
    std::string host;
    int error;
  } cases[] = {
      {"C:\\WC\\DATA\\ALLUSERS.DAT", c_drive + "/WC/Data/ALLUSERS.DAT", 0},  // the exact spelling wins
      {"c:/wc\\data/allusers.dat", c_drive + "/WC/Data/ALLUSERS.DAT", 0},
      {"C:\\WC\\DATA\\allusers.dAT", c_drive + "/WC/Data/ALLUSERS.DAT", 0},  // first in byte order
      {"C:\\WC\\NEW.RPT", c_drive + "/WC/NEW.RPT", 0},
      {"C:\\NOPE\\X.DAT", "", 3},
      {"E:\\X.DAT", "", 3},
      {dir.path() + "/c/wc/data", c_drive + "/WC/Data", 0},
  };
  for (const Case& c : cases) {
    HostPath mapped = MapDosPath(c.dos);
    EXPECT_EQ(mapped.dos_error, c.error) << c.dos;
    if (c.error == 0) {
      EXPECT_EQ(mapped.path, c.host) << c.dos;
    }
  }
  ASSERT_EQ(chdir((c_drive + "/WC").c_str()), 0);
  EXPECT_EQ(MapDosPath("DATA\\allusers.dat").path, c_drive + "/WC/Data/ALLUSERS.DAT");
  EXPECT_EQ(MapDosPath("\\WC\\Data").path, c_drive + "/WC/Data") << "a leading backslash is the current drive's root";
  CurrentLocation here = CurrentDriveAndDirectory();
  EXPECT_EQ(here.drive, 3);
  EXPECT_EQ(here.directory, "WC");
}

TEST(PathMap, WorkingDirectoryUnderNoMappedFolderIsOnDriveC) {
  TempFolder dir;
  ScopedEnv drive_c("TALLYMAN_DRIVE_C", "/nonexistent-mapped-c");
  CurrentLocation here = CurrentDriveAndDirectory();
  EXPECT_EQ(here.drive, 3);
  std::string expected = dir.path().substr(1);
  std::replace(expected.begin(), expected.end(), '/', '\\');
  EXPECT_EQ(here.directory, expected);
}

TEST(FaultInjection, HostErrorsAndShortTransfersBecomeECodes) {
  TempFolder dir;
  WriteFile(dir.File("F.DAT"), Counting(64));
  FileServices fs;
  uint16_t handle = 0;

  InjectFault({HostCall::Open, 1, EACCES});
  OpenFile(fs, 2, "F.DAT", 66, 0, handle);
  EXPECT_EQ(fs.ECode, 261);
  OpenFile(fs, 2, "F.DAT", 66, 0, handle);
  ASSERT_EQ(fs.ECode, 0);

  std::vector<uint8_t> block(16);
  InjectFault({HostCall::Read, 2, EIO});
  uint16_t count = 16;
  TransferBlock(fs, handle, 0, 16, block.data(), count);
  EXPECT_EQ(fs.ECode, 0) << "the second read fails, not the first";
  TransferBlock(fs, handle, 0, 16, block.data(), count);
  EXPECT_EQ(fs.ECode, 339);
  EXPECT_EQ(count, 16) << "a failed transfer keeps the count";

  InjectFault({HostCall::Write, 1, 0, 5});
  TransferBlock(fs, handle, 1, 16, block.data(), count);
  EXPECT_EQ(fs.ECode, 295) << "a write that moves fewer bytes than asked is disk full";
  EXPECT_EQ(count, 5);

  InjectFault({HostCall::Write, 1, ENOSPC});
  count = 16;
  TransferBlock(fs, handle, 1, 16, block.data(), count);
  EXPECT_EQ(fs.ECode, 295);
  InjectFault({HostCall::Sync, 1, EIO});
  FlushFile(fs, handle);
  EXPECT_EQ(fs.ECode, 339);
}

TEST(RecordLocks, WaitForAnotherProgramThenTimeOut) {
  TempFolder dir;
  WriteFile(dir.File("U.DAT"), Counting(4096));
  FileServices fs;
  uint16_t handle = 0;
  OpenFile(fs, 2, "U.DAT", 66, 0, handle);
  ASSERT_EQ(fs.ECode, 0);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    int fd = open("U.DAT", O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 1024;
    lock.l_len = 1024;
    fcntl(fd, F_SETLK, &lock);  // a classic record lock, as other tools take
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(ready[1], &byte, 1);
    usleep(300'000);
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(LockRange(fs, handle, 0, 1024, 50), LockResult::Locked) << "the next record is free";
  UnlockRange(fs, handle, 0, 1024);
  EXPECT_EQ(LockRange(fs, handle, 1024, 1024, 50), LockResult::Failed);
  EXPECT_EQ(fs.ECode, 289);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(LockRange(fs, handle, 1024, 1024, 5000), LockResult::Locked) << "waits until the other program lets go";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  UnlockRange(fs, handle, 1024, 1024);
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace
}  // namespace tallyman
