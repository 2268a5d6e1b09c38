// The DOS file services on host folders: each operation's main path and
// errors, the path mapping, and faults injected at the host layer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <sys/wait.h>

#include "platform/path_map.h"
#include "sys/file_services.h"
#include "tests/support/fault_host.h"
#include "tests/support/test_support.h"

namespace tallyman {
namespace {

using fixture::ReadFile;
using fixture::WriteFile;
using testing::ScopedEnv;
using testing::TempFolder;

// Byte i is (i * 7 + 1) mod 256. As 7 is odd, 256 bytes in a row hold each value once, so a
// transfer at the wrong offset shows unless it is off by a multiple of 256. Byte 0 is 1, which the
// read test relies on.
std::vector<uint8_t> Counting(std::size_t n) {
  std::vector<uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

// Several host errors may share one code: EACCES, EPERM and EROFS all give 261, so a caller cannot
// tell them apart by the code alone.
TEST(ECodeForErrno, MapsHostErrorsToDosCodes) {
  struct Case {
    int error;
    int16_t code;
  } cases[] = {{ENOENT, 258}, {ENOTDIR, 259}, {EMFILE, 260}, {ENFILE, 260}, {EACCES, 261}, {EPERM, 261},
               {EROFS, 261},  {EBADF, 262},   {EAGAIN, 289}, {ENOSPC, 295}, {EIO, 339}};
  for (const Case& c : cases) EXPECT_EQ(ECodeForErrno(c.error), c.code) << c.error;
}

// Host errors are said in the program's own words on every host, never the
// C library's (which differ by host and by language).
TEST(HostErrorWords, TheProgramsOwnTable) {
  // The last row, 12345, is no errno of the host: it pins the words used for an error that the
  // table does not list.
  struct Case {
    int error;
    const char* words;
  } cases[] = {{ENOENT, "file not found"}, {EACCES, "access denied"}, {EBUSY, "in use by another program"},
               {ELOOP, "is a symbolic link"}, {ENOSPC, "disk full"}, {EPIPE, "broken pipe"},
               {12345, "input/output error"}};
  for (const Case& c : cases) EXPECT_EQ(HostErrorWords(c.error), c.words) << c.error;
}

// The file is made as DATA.BIN and opened as data.bin, relative to the test folder, so this also
// runs the path mapping that ignores case.
TEST(FileServices, OpenSizeReadAndWrite) {
  TempFolder dir;
  WriteFile(dir.File("DATA.BIN"), Counting(1280));
  FileServices fs;
  uint16_t handle = 0;
  ASSERT_TRUE(OpenFile(fs, "data.bin", FileAccess::ReadWrite, handle).ok());
  ASSERT_NE(handle, 0);
  int64_t size = 0;
  EXPECT_TRUE(GetFileSize(fs, handle, size).ok());
  EXPECT_EQ(size, 1280);

  std::vector<uint8_t> block(256);
  // The count goes in as the bytes asked for and comes back as the bytes moved, so it must be set
  // again before each call.
  uint16_t count = 100;
  EXPECT_TRUE(ReadBlock(fs, handle, 0, block.data(), count).ok());
  EXPECT_EQ(count, 100);
  EXPECT_EQ(block[0], 1);
  count = 256;
  // Only 1280 - 1180 = 100 bytes are left here. A short read is a success, and the count alone
  // tells the caller.
  EXPECT_TRUE(ReadBlock(fs, handle, 1180, block.data(), count).ok());
  EXPECT_EQ(count, 100) << "a read that meets the end moves fewer bytes";
  count = 256;
  // A read that starts exactly at the end is no error either: it succeeds with a count of 0.
  EXPECT_TRUE(ReadBlock(fs, handle, 1280, block.data(), count).ok());
  EXPECT_EQ(count, 0);

  const uint8_t four[] = {9, 8, 7, 6};
  count = 4;
  EXPECT_TRUE(WriteBlock(fs, handle, 10, four, count).ok());
  EXPECT_EQ(count, 4);
  EXPECT_TRUE(CloseFile(fs, handle).ok());
  // 262 is the code EBADF maps to as well, so a stale handle reads like a bad host descriptor.
  EXPECT_EQ(CloseFile(fs, handle).code, 262) << "the handle is closed already";
  std::vector<uint8_t> expected = Counting(1280);
  // Bytes 10 to 13 take the new values. Comparing the whole file also catches a write that strays
  // or changes the length.
  std::copy(four, four + 4, expected.begin() + 10);
  EXPECT_EQ(ReadFile(dir.File("DATA.BIN")), expected);
}

TEST(FileServices, OpenErrors) {
  TempFolder dir;
  WriteFile(dir.File("RO.DAT"), Counting(10));
  // Permission bits do not stop root, which is why the read-write case on this file expects 0
  // under an effective user of 0 and 261 otherwise.
  chmod(dir.File("RO.DAT").c_str(), 0444);
  FileServices fs;
  uint16_t handle = 0;
  struct Case {
    std::string name;
    FileAccess access;
    int16_t ecode;
  } cases[] = {
      {"MISSING.DAT", FileAccess::ReadOnly, 258},
      {"NOFOLDER\\MISSING.DAT", FileAccess::ReadOnly, 259},
      {"Q:\\MISSING.DAT", FileAccess::ReadOnly, 259},  // a drive without a variable does not exist
      {dir.path(), FileAccess::ReadOnly, 261},            // a folder cannot be opened as a file
      {"RO.DAT", FileAccess::ReadOnly, 0},                // a read-only file opens for reading
      {"RO.DAT", FileAccess::ReadWrite, geteuid() == 0 ? int16_t{0} : int16_t{261}},
  };
  for (const Case& c : cases) {
    const FileResult opened = OpenFile(fs, c.name, c.access, handle);
    EXPECT_EQ(opened.code, c.ecode) << c.name;
    if (opened.ok()) {
      EXPECT_TRUE(CloseFile(fs, handle).ok());
    } else {
      // With no separator in the name, find_last_of gives npos, and npos + 1 wraps to 0, so the
      // whole name is expected. "NOFOLDER\\MISSING.DAT" leaves "MISSING.DAT": the error carries
      // the last part, never the folder.
      EXPECT_EQ(opened.file, c.name.substr(c.name.find_last_of("\\/") + 1)) << "the file the error concerns";
    }
  }
}

// Hidden files and folders count like any other entry: "*.DAT" finds ALLUSERS.DAT, .hidden.dat and
// SUBDIR.DAT, and "*" finds the four entries made here without "." and "..". A missing folder, an
// unmapped drive and an empty name give 0.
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
    // Starting from -1 shows that the call stores a count even when nothing matches.
    int16_t count = -1;
    CountMatchingFiles(c.name, count);
    EXPECT_EQ(count, c.count) << c.name;
  }
}

// Drives are numbered from A as 1, so D is 4. The directory comes back relative to the drive's
// mapped folder, with backslashes and no leading one.
TEST(FileServices, CurrentDirectory) {
  TempFolder dir;
  ScopedEnv drive_d("TALLYMAN_DRIVE_D", dir.path());
  std::string sub = dir.MakeFolder("WC/NODE1");
  ASSERT_EQ(chdir(sub.c_str()), 0);
  int16_t drive = 0;
  std::string path;
  CurrentDirectory(drive, path);
  EXPECT_EQ(drive, 4) << "the longest mapped prefix gives drive D:";
  EXPECT_EQ(path, "WC\\NODE1");
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  CurrentDirectory(drive, path);
  EXPECT_EQ(path, "") << "the root of a drive is the empty text";
}

// An entry of PATH that is missing or too long is passed over, but an empty one ends the search:
// "dos::bbs" never reaches bbs and gives 258. The folder found is returned as PATH spells it, with
// its trailing slash or without.
TEST(FileServices, FindOnPath) {
  TempFolder dir;
  std::string dos = dir.MakeFolder("dos");
  std::string bbs = dir.MakeFolder("bbs");
  std::string here = dir.MakeFolder("here");
  WriteFile(bbs + "/MAKEWILD.DAT", {});
  // The current folder is searched before PATH, so it must hold no MAKEWILD.DAT while the cases
  // run; the file is put there only after the loop.
  ASSERT_EQ(chdir(here.c_str()), 0);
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
      {"/" + std::string(70, 'x') + ":" + bbs, 0, bbs},  // too long for DOS: passed over
  };
  std::vector<std::string> too_long;
  for (const Case& c : cases) {
    ScopedEnv path("PATH", c.path);
    // The marker text shows that a failed search leaves the caller's directory untouched.
    std::string directory = "as it was";
    EXPECT_EQ(FindOnPath("makewild.dat", directory, too_long).code, c.ecode) << c.path;
    EXPECT_EQ(directory, c.ecode == 0 ? c.found : "as it was") << c.path;
  }
  WriteFile(here + "/MAKEWILD.DAT", {});
  ScopedEnv path("PATH", bbs);
  std::string directory = "as it was";
  // The one entry of 71 characters came with the loop's last case, so the list is checked before
  // the next call is handed it.
  EXPECT_EQ(too_long, std::vector<std::string>{"/" + std::string(70, 'x')});
  EXPECT_TRUE(FindOnPath("MAKEWILD.DAT", directory, too_long).ok());
  EXPECT_EQ(directory, "") << "the current folder comes first";
  EXPECT_EQ(FindOnPath("", directory, too_long).code, 258);
}

// Needs a host file system that tells case apart, as two files differ only in it. With no exact
// match the first in byte order wins: ALLUSERS.DAT comes before AllUsers.Dat because 'L' (0x4C)
// sorts below 'l' (0x6C). A missing last part is kept as typed, so that new files can be made,
// while a missing folder or drive is DOS error 3.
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
  // From here the names are resolved against the working directory, yet the mapped results are
  // still full host paths.
  ASSERT_EQ(chdir((c_drive + "/WC").c_str()), 0);
  EXPECT_EQ(MapDosPath("DATA\\allusers.dat").path, c_drive + "/WC/Data/ALLUSERS.DAT");
  EXPECT_EQ(MapDosPath("\\WC\\Data").path, c_drive + "/WC/Data") << "a leading backslash is the current drive's root";
  CurrentLocation here = CurrentDriveAndDirectory();
  EXPECT_EQ(here.drive, 3);
  EXPECT_EQ(here.directory, "WC");
}

// With no drive folder above it, the working directory is given as the whole host path on drive 3,
// less its first slash: /tmp/x would read as tmp\x.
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

  // A fault strikes the nth call of its kind counted from here and is then spent, so the same open
  // succeeds on the next line.
  InjectFault({HostCall::Open, 1, EACCES});
  EXPECT_EQ(OpenFile(fs, "F.DAT", FileAccess::ReadWrite, handle).code, 261);
  ASSERT_TRUE(OpenFile(fs, "F.DAT", FileAccess::ReadWrite, handle).ok());

  std::vector<uint8_t> block(16);
  InjectFault({HostCall::Read, 2, EIO});
  uint16_t count = 16;
  EXPECT_TRUE(ReadBlock(fs, handle, 16, block.data(), count).ok()) << "the second read fails, not the first";
  const FileResult read = ReadBlock(fs, handle, 16, block.data(), count);
  EXPECT_EQ(read.code, 339);
  EXPECT_EQ(read.file, "F.DAT") << "a failure names its file";
  EXPECT_EQ(count, 16) << "a failed transfer keeps the count";

  // Error 0 with a limit of 5 makes the host write succeed but move only 5 of the 16 bytes. The
  // count is still 16 here only because the failed read kept it.
  InjectFault({HostCall::Write, 1, 0, 5});
  EXPECT_EQ(WriteBlock(fs, handle, 16, block.data(), count).code, 295)
      << "a write that moves fewer bytes than asked is disk full";
  EXPECT_EQ(count, 5);

  InjectFault({HostCall::Write, 1, ENOSPC});
  // The short write left 5 in the count, so it is set back to a full block.
  count = 16;
  EXPECT_EQ(WriteBlock(fs, handle, 16, block.data(), count).code, 295);
  InjectFault({HostCall::Sync, 1, EIO});
  EXPECT_EQ(FlushFile(fs, handle).code, 339);
  EXPECT_TRUE(ReadBlock(fs, handle, 0, block.data(), count).ok()) << "no failure outlives its call";
}

// The lock has to be held by a second process, since classic record locks belong to a process and
// never conflict with its own. Two pipes keep the order: ready says the lock is taken, release
// tells the child to end.
TEST(RecordLocks, WaitForAnotherProgramThenTimeOut) {
  TempFolder dir;
  WriteFile(dir.File("U.DAT"), Counting(4096));
  FileServices fs;
  uint16_t handle = 0;
  ASSERT_TRUE(OpenFile(fs, "U.DAT", FileAccess::ReadWrite, handle).ok());

  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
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
    n = read(release[0], &byte, 1);  // holds the lock until told
    // _exit leaves without running the exit handlers the child inherited from the test program;
    // the kernel drops the record lock as the process ends.
    _exit(0);
  }
  char byte;
  // Blocks until the child has made its lock call; without it the parent could lock the range
  // first.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  FileResult fault;
  EXPECT_EQ(LockRange(fs, handle, 0, 1024, 50, fault), LockResult::Locked) << "the next record is free";
  EXPECT_TRUE(UnlockRange(fs, handle, 0, 1024).ok());
  // The range the child holds is refused once the 50 ms wait runs out, with 289, the code EAGAIN
  // maps to.
  EXPECT_EQ(LockRange(fs, handle, 1024, 1024, 50, fault), LockResult::Failed);
  EXPECT_EQ(fault.code, 289);
  // 300 ms into the wait on the test clock the other program ends, and with
  // it its lock.
  AfterMs(300, [&] {
    [[maybe_unused]] ssize_t n = write(release[1], &byte, 1);
    // Waiting for the child's end makes sure its lock is gone before the parent tries again, and
    // leaves no zombie process.
    waitpid(child, nullptr, 0);
  });
  const int64_t start = TheClock().MonotonicMs();
  EXPECT_EQ(LockRange(fs, handle, 1024, 1024, 5000, fault), LockResult::Locked) << "waits until the other program lets go";
  // The two bounds together show that the release ended the wait: at least 300 ms passed, but not
  // the full 5000 of the time-out.
  EXPECT_GE(TheClock().MonotonicMs() - start, 300) << "on the test clock";
  EXPECT_LT(TheClock().MonotonicMs() - start, 5000);
  EXPECT_TRUE(UnlockRange(fs, handle, 1024, 1024).ok());
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

}  // namespace
}  // namespace tallyman
