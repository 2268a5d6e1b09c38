// The BBS files on host folders: finding MAKEWILD.DAT, the version and its
// fields, the security levels with their size test, and the user file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "bbs/bbs_config.h"
#include "bbs/security_levels.h"
#include "bbs/user_file.h"
#include "sys/error_trap.h"
#include "tests/support/test_support.h"
#include "ui/screen.h"

namespace tallyman {
namespace {

using fixture::Bbs;
using fixture::MakeUser;
using fixture::ReadFile;
using fixture::User;
using fixture::WriteBbs;
using fixture::WriteFile;
using testing::Harness;
using testing::ReadText;
using testing::ScopedEnv;
using testing::TempFolder;

// Runs the readers of the BBS files against real files in temporary folders. The helpers write a
// fixture, point the environment or the session at it, run one reader under Harness::Guarded, and
// copy out what the tests compare, because the folder and the harness are gone once a helper
// returns. EndOn turns a failed Outcome into the end of the run, which Guarded hands back as a
// RunEnded; an empty optional therefore means that the step went through. The environment and the
// current folder belong to the whole process, so the order of the scoped objects matters.
struct Located {
  std::optional<RunEnded> end;
  std::string home, fatal;
  int16_t ecode;
};

Located Locate() {
  Harness h;
  h.ctx.run.ErrorLogName = "TALLYMAN.ERR";
  Located out;
  // Declared outside the guarded step, so that its fault code can still be read after EndOn has
  // ended the run.
  Outcome located;
  out.end = h.Guarded([&] {
    located = LocateBbs(h.ctx.session);
    EndOn(h.ctx.run, located);
  });
  out.home = h.ctx.session.Config.BbsHome;
  out.fatal = h.ctx.run.FatalMessage;
  out.ecode = located.fault.code;
  return out;
}

TEST(LocateBbs, WchomeThenCurrentFolderThenPath) {
  TempFolder dir;
  std::string wc = dir.MakeFolder("wc");
  std::string other = dir.MakeFolder("other");
  std::string empty = dir.MakeFolder("empty");
  WriteFile(wc + "/makewild.dat", {});  // lower case on the host
  // Keeps the machine's own search path out of the cases below; the last one replaces it with a
  // folder that has the file.
  ScopedEnv path("PATH", "/usr/bin");

  {
    ScopedEnv home("WCHOME", wc);
    EXPECT_EQ(Locate().home, wc + "/");
  }
  {
    ScopedEnv home("WCHOME", wc + "/");
    EXPECT_EQ(Locate().home, wc + "/") << "no second separator";
  }
  {
    // D: stands for the temporary folder, so D:\WC reaches the lower-case wc on the host. The home
    // keeps its DOS spelling and gains a backslash only where it has none.
    ScopedEnv drive("TALLYMAN_DRIVE_D", dir.path());
    ScopedEnv home("WCHOME", "D:\\WC");
    EXPECT_EQ(Locate().home, "D:\\WC\\");
    ScopedEnv home2("WCHOME", "D:\\WC\\");
    EXPECT_EQ(Locate().home, "D:\\WC\\");
  }
  {
    // WCHOME without the file: the current folder is tried without a word.
    ScopedEnv home("WCHOME", empty);
    ASSERT_EQ(chdir(wc.c_str()), 0);
    // With C: laid over the temporary folder, the current folder wc is given back as the DOS path
    // C:\WC\, in capitals.
    ScopedEnv drive("TALLYMAN_DRIVE_C", dir.path());
    Located found = Locate();
    EXPECT_FALSE(found.end);
    EXPECT_EQ(found.home, "C:\\WC\\");
  }
  {
    // The current folder comes before PATH.
    ScopedEnv home("WCHOME", std::nullopt);
    // Both folders now hold the file, one as the current folder and one on PATH, so the result
    // shows which is asked first.
    WriteFile(other + "/MAKEWILD.DAT", {});
    ScopedEnv search("PATH", wc);
    ASSERT_EQ(chdir(other.c_str()), 0);
    ScopedEnv drive("TALLYMAN_DRIVE_C", dir.path());
    EXPECT_EQ(Locate().home, "C:\\OTHER\\");
    // With the current folder's copy gone, PATH is the one place left; its entry is a host path
    // and gets a slash, not a backslash.
    unlink((other + "/MAKEWILD.DAT").c_str());
    EXPECT_EQ(Locate().home, wc + "/") << "then the search path, its entry as written";
  }
}

TEST(LocateBbs, NotFound) {
  TempFolder dir;
  std::string wc = dir.MakeFolder("wc");
  WriteFile(wc + "/MAKEWILD.DAT", {});
  ScopedEnv home("WCHOME", std::nullopt);
  // The folder that has the file comes after the empty entry between the two colons, so a search
  // that went past that entry would find it and fail the test.
  ScopedEnv search("PATH", "/usr/bin::" + wc);
  Located found = Locate();
  ASSERT_TRUE(found.end) << "the search stops at the empty entry";
  EXPECT_EQ(found.end->exit_status, 1);
  EXPECT_EQ(found.fatal, "Unable to locate MAKEWILD.DAT in the DOS path.");
  EXPECT_EQ(found.ecode, 258);
  std::string log = ReadText("TALLYMAN.ERR");
  EXPECT_NE(log.find(" ++ ECode:  258\r\nUnable to locate MAKEWILD.DAT in the DOS path.\r\n"), std::string::npos);
}

TEST(LocateBbs, TheRootOfADrive) {
  TempFolder dir;
  ScopedEnv home("WCHOME", std::nullopt);
  ScopedEnv drive("TALLYMAN_DRIVE_C", dir.path());
  WriteFile(dir.File("MAKEWILD.DAT"), {});
  EXPECT_EQ(Locate().home, "C:\\");
}

struct ConfigRead {
  std::optional<RunEnded> end;
  BbsConfig config;
  std::string fatal;
};

ConfigRead ReadConfig(const Bbs& bbs) {
  TempFolder dir;
  WriteBbs(bbs, dir.path());
  // ReadBbsConfig finds the home by itself, through WCHOME; the session is given no folder here.
  ScopedEnv home("WCHOME", dir.path());
  Harness h;
  h.ctx.run.ErrorLogName = "TALLYMAN.ERR";
  ConfigRead out;
  out.end = h.Guarded([&] { EndOn(h.ctx.run, ReadBbsConfig(h.ctx.run, h.ctx.session)); });
  out.config = h.ctx.session.Config;
  out.fatal = h.ctx.run.FatalMessage;
  return out;
}

TEST(ReadBbsConfig, VersionRule) {
  struct Case {
    const char* text;
    // A bare 4 is enough for version 4, but a bare 3 is not enough for version 3: "3.00" and
    // "V3.5" give 3, "3" gives 0. The result 0 stands for a version that is not supported, which
    // ReadBbsConfig reports with the text as it was found.
    int version;
  } cases[] = {{"4.10", 4}, {"4", 4}, {"43", 4}, {"3.00", 3}, {"V3.5", 3}, {"3", 0}, {"5.0", 0}, {"", 0}, {"x4", 0}};
  for (const Case& c : cases) EXPECT_EQ(VersionOf(c.text), c.version) << c.text;

  Bbs bbs;
  bbs.version_text = "5.0";
  ConfigRead read = ReadConfig(bbs);
  ASSERT_TRUE(read.end);
  EXPECT_EQ(read.fatal, "Unsupported MAKEWILD version: 5.0");
  bbs.version_text = "";
  bbs.name = "";
  EXPECT_EQ(ReadConfig(bbs).fatal, "Unsupported MAKEWILD version: ") << "an empty text: nothing after the colon";
}

TEST(ReadBbsConfig, FieldsOfBothVersions) {
  for (int version : {3, 4}) {
    Bbs bbs;
    bbs.version = version;
    bbs.name = "Harbour BBS";
    bbs.user_directory = "C:\\WC\\";
    bbs.max_conf = 100;
    bbs.max_file = 50;
    ConfigRead read = ReadConfig(bbs);
    ASSERT_FALSE(read.end) << version;
    EXPECT_EQ(read.config.BbsVersion, version);
    EXPECT_EQ(read.config.BbsName, "Harbour BBS");
    EXPECT_EQ(read.config.UserFileDirectory, "C:\\WC\\");
    EXPECT_EQ(read.config.MaxConf, 100);
    EXPECT_EQ(read.config.MaxFile, 50);
    // Version 3 has a fixed record of 592 bytes; for version 4 the size comes from the two limits,
    // 336 for 100 and 50.
    EXPECT_EQ(read.config.SecLevelRecordSize, version == 3 ? 592 : 336);
    EXPECT_EQ(read.fatal, "");
  }
}

TEST(ReadBbsConfig, LimitsAndRecordSizes) {
  struct Size {
    int conf, file, size;
  } sizes[] = {{1, 1, 281}, {8, 8, 285}, {9, 9, 287}, {100, 50, 336}, {32760, 32760, 24849}};
  for (const Size& s : sizes) EXPECT_EQ(ComputeSecLevelRecordSize(4, s.conf, s.file), s.size) << s.conf;
  // The limits play no part in version 3: 7 and 9 give the same 592 as 100 and 50 do.
  EXPECT_EQ(ComputeSecLevelRecordSize(3, 7, 9), 592);

  struct Case {
    int version, conf, file;
    const char* fatal;
  } cases[] = {
      {3, 1000, 1000, ""},
      {3, 1001, 5, "Unable to determine maximum conference number."},
      {3, 5, 1001, "Unable to determine maximum file areas number."},
      {4, 32760, 1, ""},
      {4, 32761, 1, "Unable to determine maximum conference number."},
      {4, 0, 0, "Unable to determine maximum conference number."},
      {4, 5, 0, "Unable to determine maximum file areas number."},
  };
  for (const Case& c : cases) {
    Bbs bbs;
    bbs.version = c.version;
    bbs.max_conf = c.conf;
    bbs.max_file = c.file;
    ConfigRead read = ReadConfig(bbs);
    EXPECT_EQ(read.fatal, c.fatal) << c.version << " " << c.conf << " " << c.file;
    // The run must end exactly when a message is expected; a message without an end, or an end
    // without one, fails here.
    EXPECT_EQ(read.end.has_value(), *c.fatal != '\0');
  }
}

TEST(ReadBbsConfig, AShortFileReadsAsSpaces) {
  TempFolder dir;
  Bbs bbs;
  std::vector<uint8_t> bytes = fixture::MakeWildBytes(bbs);
  bytes.resize(300);  // the word fields lie beyond the end
  WriteFile(dir.File("MAKEWILD.DAT"), bytes);
  ScopedEnv home("WCHOME", dir.path());
  Harness h;
  h.ctx.run.ErrorLogName = "TALLYMAN.ERR";
  EXPECT_FALSE(h.Guarded([&] { EndOn(h.ctx.run, ReadBbsConfig(h.ctx.run, h.ctx.session)); })) << "a short file is read without complaint";
  // Two blanks read as a 16-bit word are 32 * 256 + 32 = 8224, which is below the version 4 limit
  // of 32760 and so passes the range test.
  EXPECT_EQ(h.ctx.session.Config.MaxConf, 8224) << "fields past the end read as spaces";
  EXPECT_EQ(h.ctx.session.Config.MaxFile, 8224);
}

struct Loaded {
  std::optional<RunEnded> end;
  SecurityLevelTable table;
  std::string log;
  std::string row23;
};

// Fills the session by hand instead of calling ReadBbsConfig, so these tests depend on the level
// reader alone. The record size must be worked out from the same version and limits as the
// fixture, or the size test would refuse the file.
Loaded Load(const Bbs& bbs, bool read_only = false) {
  TempFolder dir;
  WriteBbs(bbs, dir.path());
  // Without write permission on the file, loading has to manage with read access.
  if (read_only) chmod(dir.File("SECLEVEL.DAT").c_str(), 0444);
  Harness h;
  h.ctx.run.ErrorLogName = "TALLYMAN.ERR";
  h.ctx.session.VersionText = "2.01";
  h.ctx.session.Config.BbsHome = dir.path() + "/";
  h.ctx.session.Config.BbsVersion = static_cast<int16_t>(bbs.version);
  h.ctx.session.Config.MaxConf = bbs.max_conf;
  h.ctx.session.Config.MaxFile = bbs.max_file;
  h.ctx.session.Config.SecLevelRecordSize = ComputeSecLevelRecordSize(bbs.version, bbs.max_conf, bbs.max_file);
  SetColours(h.ctx.out, palette::kPlain);
  Loaded out;
  out.end = h.Guarded([&] { EndOn(h.ctx.run, LoadSecurityLevels(h.ctx.run, h.ctx.session)); });
  out.table = h.ctx.session.Levels;
  out.log = ReadText("TALLYMAN.ERR");
  out.row23 = h.Trimmed(22);  // after Terminate moved the screen up
  // A run that ended early may leave its handle open, so the table of handles has to be empty only
  // after a load that went through.
  EXPECT_TRUE(h.ctx.run.Files.handles.empty() || out.end) << "the file is closed after loading";
  return out;
}

TEST(LoadSecurityLevels, SortedPaddedAndMarked) {
  Bbs bbs;
  bbs.levels = {"guest", "Guest", "ADMIN", "", "SYSOP", "SYSOP", "1ST"};
  Loaded loaded = Load(bbs, /*read_only=*/true);
  ASSERT_FALSE(loaded.end);
  // The order is that of unsigned bytes: the empty name, padded with blanks, comes first, then the
  // digit, the capitals and last the lower-case guest. Repeated and empty names keep their
  // entries. Each entry is four characters of mark and a name padded to ten.
  std::vector<std::string> expected = {"( )-          ", "( )-1ST       ", "( )-ADMIN     ", "( )-Guest     ",
                                       "( )-SYSOP     ", "( )-SYSOP     ", "( )-guest     "};
  EXPECT_EQ(loaded.table.entries, expected);
  EXPECT_EQ(loaded.table.last_index, 6);
  EXPECT_EQ(loaded.table.tags, std::vector<bool>(7, false));
  EXPECT_EQ(loaded.table.TaggedCount(), 0);
}

TEST(LoadSecurityLevels, EmptyAndOverlongFiles) {
  Bbs bbs;
  Loaded empty = Load(bbs);
  ASSERT_FALSE(empty.end);
  EXPECT_EQ(empty.table.last_index, -1);

  // Counting from 1000 gives names of equal length whose byte order is their file order. The first
  // hundred, L1000 to L1099, are thus the same whether the list is cut before or after sorting,
  // and this test does not tell which.
  for (int i = 0; i < 150; ++i) bbs.levels.push_back("L" + std::to_string(1000 + i));
  Loaded many = Load(bbs);
  ASSERT_FALSE(many.end);
  EXPECT_EQ(many.table.entries.size(), 100u);
  EXPECT_EQ(many.table.entries.back(), "( )-L1099     ");
}

TEST(LoadSecurityLevels, NamesWithBadLengthBytesAreEmpty) {
  Bbs bbs;
  bbs.levels = {"ABCDEFGHIJ", "X"};
  TempFolder dir;
  std::vector<uint8_t> bytes = fixture::SecLevelBytes(bbs);
  // Records are 336 bytes long and start with the length byte, so offset 336 is the start of the
  // second. Its name reads as empty, but the record keeps its entry, which sorts ahead of the name
  // that fills its ten places.
  bytes[336] = 11;  // the second record's length byte is above the maximum
  Harness h;
  WriteFile(dir.File("SECLEVEL.DAT"), bytes);
  h.ctx.session.Config.BbsHome = dir.path() + "/";
  h.ctx.session.Config.SecLevelRecordSize = 336;
  ASSERT_FALSE(h.Guarded([&] { EndOn(h.ctx.run, LoadSecurityLevels(h.ctx.run, h.ctx.session)); }));
  EXPECT_EQ(h.ctx.session.Levels.entries, (std::vector<std::string>{"( )-          ", "( )-ABCDEFGHIJ"}));
}

TEST(LoadSecurityLevels, SizeMismatchWritesTheDiagnostic) {
  Bbs bbs;
  bbs.version = 3;
  for (int i = 0; i < 10; ++i) bbs.levels.push_back("L" + std::to_string(i));
  // Ten records of 592 bytes make 5920, so 5900 is 20 bytes short of a whole number of records.
  bbs.seclevel_size = 5900;
  Loaded loaded = Load(bbs);
  ASSERT_TRUE(loaded.end);
  EXPECT_EQ(loaded.end->exit_status, 1);
  EXPECT_EQ(loaded.row23, "Error has occurred - please see file TALLYMAN.ERR");
  // The date and time can be compared as fixed text because the harness sets the clock. The second
  // blank before each number is part of the format, as in NumberText, where it takes the place of
  // the minus sign.
  std::string expected_head =
      "TALLYMAN version 2.01 ERROR:\r\n"
      "Date: 03-17-1996 at 14:05:09\r\n"
      "\r\n"
      "MisCalculated SecLevel Record Size:\r\n"
      "MaxConf =  100 , MaxFile =  50 \r\n"
      "Calculated:  592 \r\n"
      "Actual file size:  5900 \r\n"
      "\r\n";
  EXPECT_EQ(loaded.log.substr(0, expected_head.size()), expected_head);
  int lines = 0;
  for (char c : loaded.log) lines += c == '\n';
  // The head above has eight line ends; the three remaining lines are checked only by this count
  // and by one phrase.
  EXPECT_EQ(lines, 11);
  EXPECT_EQ(loaded.log.find("send this file") != std::string::npos, true);

  Bbs good;
  good.version = 3;
  good.levels = bbs.levels;
  EXPECT_FALSE(Load(good).end) << "ten whole 592-byte records load";
}

TEST(LoadSecurityLevels, TheDiagnosticReplacesAnEarlierLog) {
  TempFolder dir;
  Bbs bbs;
  bbs.levels = {"A"};
  bbs.seclevel_size = 700;
  WriteBbs(bbs, dir.path());
  // The earlier log is much longer than the diagnostic, so overwriting it in place without cutting
  // it would leave a tail of z behind.
  WriteFile(dir.File("TALLYMAN.ERR"), std::vector<uint8_t>(5000, 'z'));
  Harness h;
  h.ctx.run.ErrorLogName = "TALLYMAN.ERR";
  h.ctx.session.VersionText = "2.01";
  h.ctx.session.Config.BbsHome = dir.path() + "/";
  h.ctx.session.Config.MaxConf = 100;
  h.ctx.session.Config.MaxFile = 50;
  // Two records of 336 bytes make 672, so a file of 700 is not a whole number of them and brings
  // on the diagnostic.
  h.ctx.session.Config.SecLevelRecordSize = 336;
  ASSERT_TRUE(h.Guarded([&] { EndOn(h.ctx.run, LoadSecurityLevels(h.ctx.run, h.ctx.session)); }));
  std::string log = ReadText(dir.File("TALLYMAN.ERR"));
  EXPECT_EQ(log.find("zzz"), std::string::npos);
  EXPECT_NE(log.find("Calculated:  336 \r\nActual file size:  700 \r\n"), std::string::npos);
}

// A context with the user file of `bbs` ready to open.
struct UserFileHarness {
  explicit UserFileHarness(const Bbs& bbs) {
    WriteBbs(bbs, dir.path());
    h.ctx.run.ErrorLogName = "TALLYMAN.ERR";
    h.ctx.session.Config.BbsVersion = static_cast<int16_t>(bbs.version);
    h.ctx.session.Config.UserFileDirectory = dir.path() + "/";
  }
  // Declared before the harness and so destroyed after it: the folder is still there while the
  // harness is taken down.
  TempFolder dir;
  Harness h;
};

TEST(UserFile, RecordsAreClassifiedUpToAPartialRecord) {
  Bbs bbs;
  // BOB and CAROL differ from the others in the last argument, 1 and -1; either value makes the
  // record skipped, so the sign does not matter.
  bbs.users = {MakeUser("ALICE", "SYSOP"), MakeUser("BOB", "NEW", 0, 0, 1), MakeUser("CAROL", "NEW", 0, 0, -1),
               MakeUser("", "NEW"), MakeUser("DAVE", "NEW")};
  bbs.users[4].name_length = 26;
  // Half a record of 1024 bytes follows the fifth user. Reading record 6 must give a null pointer
  // with no fault, the same as a plain end of file.
  bbs.partial_tail = 512;
  UserFileHarness f(bbs);
  ASSERT_FALSE(f.h.Guarded([&] {
    EndOn(f.h.ctx.run, CheckUserFile(f.h.ctx.session));
    EXPECT_TRUE(
        OpenUserFile(f.h.ctx.run.Files, f.h.ctx.session.User, f.h.ctx.session.Config.BbsVersion, FileAccess::ReadOnly, 0).done());
  }));
  EXPECT_EQ(f.h.ctx.session.User.path, f.dir.path() + "/ALLUSERS.DAT");
  EXPECT_EQ(f.h.ctx.session.User.record_length, 1024);
  // Record 1 starts one record length into the file, since the header takes up the first one.
  EXPECT_EQ(RecordPosition(f.h.ctx.session.User, 1), 1024);
  EXPECT_EQ(RecordPosition(f.h.ctx.session.User, 2), 2048);
  EXPECT_EQ(RecordPosition(f.h.ctx.session.User, 3'000'000), 3'072'000'000LL) << "offsets do not wrap at 32 bits";
  enum State { kEnd, kSkipped, kInUse };
  State expected[] = {kInUse, kSkipped, kSkipped, kInUse, kInUse, kEnd};
  std::string names[] = {"ALICE", "", "", "", "", ""};
  // A name refused for its length still has its level read; an absent one not.
  std::string levels[] = {"SYSOP", "", "", "", "NEW", ""};
  for (int n = 1; n <= 6; ++n) {
    const uint8_t* record = nullptr;
    FileResult read;
    ASSERT_FALSE(f.h.Guarded([&] { record = UserRecordAt(f.h.ctx.run.Files, f.h.ctx.session.User, n, read); }));
    EXPECT_TRUE(read.ok()) << n;
    UserRecordView user{record, 4};
    // The null test comes first, because the view must not read a field when there is no record.
    EXPECT_EQ(!record ? kEnd : user.in_use() ? kInUse : kSkipped, expected[n - 1]) << n;
    if (expected[n - 1] != kInUse) continue;
    EXPECT_EQ(user.name(), names[n - 1]) << n;
    EXPECT_EQ(user.level(), levels[n - 1]) << n;
  }
}

TEST(UserFile, HeaderRecordLengths) {
  struct Case {
    // Each version is tried at its smallest accepted length and one byte below, 670 and 669, 854
    // and 853. 40000 does not fit a signed 16-bit number and is refused for both versions.
    int version, header;
    int16_t length;  // 0: refused
  } cases[] = {{4, 1024, 1024}, {4, 40000, 0}, {3, 40000, 0}, {4, 670, 670}, {4, 669, 0},
               {3, 854, 854},   {3, 853, 0},   {4, 0, 0},     {4, 512, 0}};
  for (const Case& c : cases) {
    Bbs bbs;
    bbs.version = c.version;
    bbs.record_length = c.header;
    UserFileHarness f(bbs);
    // Set directly, as CheckUserFile, which otherwise fills in the path, is not called here.
    f.h.ctx.session.User.path = f.dir.path() + "/ALLUSERS.DAT";
    const Outcome opened =
        OpenUserFile(f.h.ctx.run.Files, f.h.ctx.session.User, f.h.ctx.session.Config.BbsVersion, FileAccess::ReadWrite, 0);
    EXPECT_EQ(opened.done(), c.length != 0) << c.header;
    // A length that is too small is a failure with a message, not a host fault, so the fault stays
    // clear in both cases.
    EXPECT_TRUE(opened.fault.ok()) << c.header;
    if (c.length) {
      EXPECT_EQ(f.h.ctx.session.User.record_length, c.length);
    } else {
      // A header above 32767 counts as 256, and the message gives that number: 40000 is reported
      // as 256, while 512 is reported as it stands.
      int effective = c.header > 32767 ? 256 : c.header;
      int needed = c.version == 3 ? 854 : 670;
      EXPECT_EQ(opened.end, Outcome::End::Failed);
      EXPECT_EQ(opened.message, "ALLUSERS.DAT record length " + std::to_string(effective) + " is below the " +
                             std::to_string(needed) + " bytes its fields need.");
    }
  }
}

TEST(UserFile, AMissingUserFileNamesItsPath) {
  Bbs bbs;
  UserFileHarness f(bbs);
  unlink(f.dir.File("ALLUSERS.DAT").c_str());
  std::optional<RunEnded> end = f.h.Guarded([&] { EndOn(f.h.ctx.run, CheckUserFile(f.h.ctx.session)); });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exit_status, 1);
  EXPECT_EQ(f.h.ctx.run.FatalMessage, "Unable to locate " + f.dir.path() + "/ALLUSERS.DAT");
}

TEST(UserFile, ADosDirectoryThroughADriveVariable) {
  Bbs bbs;
  bbs.users = {MakeUser("ALICE", "SYSOP")};
  TempFolder dir;
  std::string users = dir.MakeFolder("c/wc/data");
  // The user file goes to a folder apart from the other files, reached through C: in capitals
  // although the host names are in lower case. The session keeps the DOS path, and opening the
  // file finds the host one.
  WriteBbs(bbs, dir.path(), users);
  ScopedEnv drive("TALLYMAN_DRIVE_C", dir.path() + "/c");
  Harness h;
  h.ctx.session.Config.BbsVersion = 4;
  h.ctx.session.Config.UserFileDirectory = "C:\\WC\\DATA\\";
  ASSERT_FALSE(h.Guarded([&] {
    EndOn(h.ctx.run, CheckUserFile(h.ctx.session));
    EXPECT_TRUE(OpenUserFile(h.ctx.run.Files, h.ctx.session.User, h.ctx.session.Config.BbsVersion, FileAccess::ReadOnly, 0).done());
  }));
  EXPECT_EQ(h.ctx.session.User.path, "C:\\WC\\DATA\\ALLUSERS.DAT");
  FileResult read;
  const uint8_t* record = UserRecordAt(h.ctx.run.Files, h.ctx.session.User, 1, read);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE((UserRecordView{record, 4}.in_use()));
}

TEST(UserFile, ARoundTripChangesOneBalanceAndNothingElse) {
  for (int version : {3, 4}) {
    Bbs bbs;
    bbs.version = version;
    // Longer than the 854 and 670 bytes that the fields need, so the comparison at the end also
    // covers the bytes of a record behind its fields.
    bbs.record_length = version == 3 ? 1000 : 700;
    bbs.users = {MakeUser("ALICE", "SYSOP", 1234, 99), MakeUser("BOB", "NEW", 5, 6)};
    UserFileHarness f(bbs);
    std::vector<uint8_t> before = ReadFile(f.dir.File("ALLUSERS.DAT"));
    ASSERT_FALSE(f.h.Guarded([&] {
      EndOn(f.h.ctx.run, CheckUserFile(f.h.ctx.session));
      EXPECT_TRUE(OpenUserFile(f.h.ctx.run.Files, f.h.ctx.session.User, f.h.ctx.session.Config.BbsVersion,
                               FileAccess::ReadWrite, 0).done());
      FileResult fault;
      const uint8_t* record = UserRecordAt(f.h.ctx.run.Files, f.h.ctx.session.User, 2, fault);
      // A failed ASSERT here leaves just this lambda, not the test; the comparison of the file
      // below still runs.
      ASSERT_NE(record, nullptr);
      UserRecordView user{record, version};
      ASSERT_TRUE(user.in_use());
      EXPECT_EQ(user.balance(BalanceField::Account), 5);
      EXPECT_EQ(user.balance(BalanceField::Netmail), 6);
      // The balance field alone goes back, as the pass writes it.
      int account = BalancePosition(version, BalanceField::Account);
      uint8_t field[4];
      SetLongAt(field, 1, 0x01020304);
      uint16_t count = 4;
      EXPECT_TRUE(WriteBlock(f.h.ctx.run.Files, f.h.ctx.session.User.handle,
                             RecordPosition(f.h.ctx.session.User, 2) + account - 1, field, count)
                      .ok());
    }));
    std::vector<uint8_t> after = ReadFile(f.dir.File("ALLUSERS.DAT"));
    ASSERT_EQ(after.size(), before.size());
    // The header and ALICE's record come before BOB's, so his account field starts at 2 * 1000 +
    // 846 = 2846 in version 3 and at 2 * 700 + 662 = 2062 in version 4.
    std::size_t offset = 2 * bbs.record_length + (version == 3 ? 846 : 662);
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (i >= offset && i < offset + 4) {
        // The low byte is stored first: 0x01020304 must be found as 4, 3, 2, 1.
        EXPECT_EQ(after[i], 4 - (i - offset)) << i;
      } else {
        // Stops at the first changed byte, where an EXPECT would report each one of a shifted
        // file.
        ASSERT_EQ(after[i], before[i]) << "byte " << i << " changed";
      }
    }
  }
}

}  // namespace
}  // namespace tallyman
