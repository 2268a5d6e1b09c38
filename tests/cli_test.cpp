// The command line in this process: usage errors as a table, errors and
// their log entries, changes compared byte for byte with the same change on
// the screens, dry runs and reports read back record by record in text, csv
// and json, the level count, and an interrupted change.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/cp437.h"
#include "platform/host.h"
#include "platform/interrupts.h"
#include "tests/support/fault_host.h"
#include "tests/support/test_support.h"

namespace tallyman {
namespace {

using fixture::Bbs;
using fixture::MakeUser;
using fixture::ReadFile;
using testing::Char;
using testing::CliResult;
using testing::Key;
using testing::EveryKindOfRecord;
using testing::kTagSysop;
using testing::ReadText;
using testing::RunCli;
using testing::RunWhole;
using testing::ScopedEnv;
using testing::TempFolder;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The log without its time lines, which differ between the screens' test
// clock and the command line's real one.
std::string WithoutTimes(const std::string& log) {
  std::string kept;
  for (const std::string& line : Lines(log)) {
    if (line.rfind("Error occurred at:", 0) != 0) kept += line + "\n";
  }
  return kept;
}

TEST(CommandLine, UsageErrorsSayWhatWouldBeRightAndWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"report", "-a", "--encoding=latin1"}, "--encoding=latin1 is not an encoding of the report: cp437 or utf-8"},
      {{"report", "-a", "--format=html", "--all-users", "--no-users"},
       "--all-users lists every user; --no-users lists none"},
      {{"report", "-a", "--no-names"}, "--no-names goes with --format=html"},
      {{"report", "-a", "--format=csv", "--encoding=utf-8"},
       "--encoding goes with the text report (csv, json and html are UTF-8)"},
      {{"frob"}, "'frob' is not a command; the commands are levels, report, totals, remove, set, increase, decrease, undo, finish or history"},
      {{"--frob"}, "'--frob' is not an option of tallyman itself; name a command first: levels, report"},
      {{"increase", "account"}, "amount is required: dollars and cents from 0.01 to 99,999.99"},
      {{"increase", "account", "1.00"}, "a change needs a selection: --level=NAME (repeatable) or --all-levels"},
      {{"increase", "account", "0", "-l", "SYSOP", "-y"}, "from 0.01 to 99,999.99"},
      {{"increase", "account", "-5", "-l", "SYSOP", "-y"}, "'-5' is not an amount"},
      {{"increase", "account", "100000", "-l", "SYSOP", "-y"}, "from 0.01 to 99,999.99"},
      {{"set", "netmail", "1.234", "-l", "SYSOP", "-y"}, "'1.234' is not an amount"},
      {{"set", "netmail", "12,34", "-l", "SYSOP", "-y"}, "'12,34' is not an amount"},
      {{"increase", "bogus", "1", "-l", "SYSOP", "-y"}, "field"},
      {{"increase", "account", "1", "-l", "--dry-run"}, "'--dry-run' is an option, not a value"},
      {{"increase", "account", "1", "-l", "SYSOP"}, "add --yes to apply the change, or --dry-run to preview it"},
      {{"increase", "account", "1", "-l", "sysop", "-y"}, "no security level is named 'sysop'; did you mean 'SYSOP'?"},
      {{"increase", "account", "1", "-l", "SYSOP ", "-y"}, "did you mean 'SYSOP'?"},
      {{"increase", "account", "1", "-l", "SY SOP", "-y"}, "did you mean 'SYSOP'?"},
      {{"increase", "account", "1", "-l", "NOPE", "-a", "-y"}, "--level and --all-levels do not go together"},
      {{"report", "-l", "SYSOP", "-a"}, "--level and --all-levels do not go together"},
      {{"increase", "account", "1", "-a", "-n", "-y"}, "--dry-run and --yes do not go together"},
      {{"undo", "-n", "-y"}, "--dry-run and --yes do not go together"},
      {{"set", "account", "0", "-a", "-y"}, "setting a balance to 0.00 is 'tallyman remove account'"},
      {{"set", "netmail", "$0.00", "-a", "-y"}, "is 'tallyman remove netmail'"},
      {{"increase", "account", "1", "-l", "NOBODY", "-y"}, "no security level is named 'NOBODY' ('tallyman levels'"},
      {{"remove", "account", "5", "-l", "SYSOP", "-y"}, "5"},
      {{"levels", "--format=xml"}, "--format"},
      {{"report"}, "report needs a selection"},
      {{"report", "-l"}, "--level"},
      {{"increase", "account", "1", "-a", "-y", "--when-closed=0"}, "--when-closed=0 is not a wait: give the seconds after "
                                                                    "'=', 1 to 86400 seconds"},
      {{"increase", "account", "1", "-a", "-y", "--when-closed=-1"}, "--when-closed=-1 is not a wait"},
      {{"increase", "account", "1", "-a", "-y", "--when-closed=x"}, "--when-closed=x is not a wait"},
      {{"increase", "account", "1", "-a", "-y", "--when-closed=86401"}, "--when-closed=86401 is not a wait"},
      {{"increase", "account", "1", "-a", "-y", "--when-closed", "30"}, "--when-closed takes its seconds after '=': "
                                                                        "--when-closed=30 (1 to 86400 seconds)"},
      {{"undo", "-y", "--when-closed", "30"}, "--when-closed takes its seconds after '='"},
      {{"increase", "account", "1", "-a", "-y", "--when-closed", "--refuse-if-open"},
       "--when-closed and --refuse-if-open do not go together"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    Bbs bbs = EveryKindOfRecord(4);
    fixture::WriteBbs(bbs, dir.path());
    ScopedEnv home("WCHOME", dir.path());
    std::vector<uint8_t> before = ReadFile(dir.File("ALLUSERS.DAT"));
    CliResult run = RunCli(c.args);
    std::string command = c.args.front();
    EXPECT_EQ(run.end.exit_status, 2) << command << " " << run.err;
    EXPECT_EQ(run.err.rfind("tallyman: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), before);
    for (const char* file : {"TALLYMAN.ERR", "TALLYMAN.RPT", "TALLYMAN.UND"}) {
      EXPECT_FALSE(std::filesystem::exists(dir.File(file))) << file << " after " << run.err;
    }
  }
}

// A dry run takes --when-closed and only says who has the file open now;
// so does a run with nobody holding it, which goes on at once.
TEST(CommandLine, WhenClosedIsTakenByADryRunAndByARunNobodyHolds) {
  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  const std::vector<uint8_t> before = ReadFile(dir.File("ALLUSERS.DAT"));
  CliResult dry = RunCli({"increase", "account", "1", "-l", "SYSOP", "-n", "--when-closed=5"});
  EXPECT_EQ(dry.end.exit_status, 0) << dry.err;
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), before);
  PretendLeases(0, 0);
  CliResult run = RunCli({"increase", "account", "1", "-l", "SYSOP", "-y", "--when-closed"});
  ClearLeases();
  EXPECT_EQ(run.end.exit_status, 0) << run.err;
  EXPECT_EQ(run.err.find("waiting until"), std::string::npos) << run.err;
  EXPECT_NE(ReadFile(dir.File("ALLUSERS.DAT")), before);
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  CliResult help = RunCli({"--help"});
  EXPECT_EQ(help.end.exit_status, 0);
  for (const char* text : {"tallyman levels", "tallyman decrease account|netmail AMOUNT", "tallyman history", "--run=N", "--dry-run", "--yes",
                           "--journal=FILE", "--output=FILE", "--all-levels", "nightly event", "2>&1"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  CliResult one = RunCli({"report", "--help"});
  EXPECT_EQ(one.end.exit_status, 0);
  EXPECT_NE(one.out.find("--output"), std::string::npos);
  EXPECT_NE(one.out.find("Usage: tallyman report"), std::string::npos);
  EXPECT_EQ(one.out.find("--dry-run"), std::string::npos) << "only that command's part";
  CliResult version = RunCli({"--version"});
  EXPECT_EQ(version.end.exit_status, 0);
  EXPECT_EQ(version.out.rfind("tallyman ", 0), 0u);
}

// An error gives one line and the same log entry as the screens.
TEST(CommandLine, ErrorsGiveOneLineAndTheScreensLogEntry) {
  struct Case {
    InjectedFault fault;
    bool no_bbs;
    const char* line;
    bool no_seclevel = false;
  } cases[] = {
      {{}, true, "tallyman: Unable to locate MAKEWILD.DAT in the DOS path. (file not found)\n"},
      // A file error before the pass is written down too.
      {{}, false, "tallyman: SECLEVEL.DAT: file not found\n", true},
      {{HostCall::Write, 2, ENOSPC, -1, 0, "ALLUSERS.DAT"}, false,
       "tallyman: ALLUSERS.DAT: disk full, at record 6\ntallyman: TIME run RUN: remove account, levels SYSOP: stopped "
       "with 1 of 5 records changed, -5.00 in all; 'tallyman undo' puts them back, 'tallyman finish' changes the "
       "rest\n"},
  };
  for (const Case& c : cases) {
    std::string logs[2];
    for (int front = 0; front < 2; ++front) {
      TempFolder dir;
      Bbs bbs = EveryKindOfRecord(4);
      if (!c.no_bbs) fixture::WriteBbs(bbs, dir.path());
      if (c.no_seclevel) std::filesystem::remove(dir.File("SECLEVEL.DAT"));
      ScopedEnv path("PATH", dir.path());
      if (c.fault.nth) InjectFault(c.fault);
      if (front == 0) {
        testing::RunResult run = RunWhole(dir.path(), {kTagSysop, 0});
        EXPECT_EQ(run.end.exit_status, 1);
      } else {
        // With no BBS anywhere, as the screens meet it: WCHOME unset.
        ScopedEnv home("WCHOME", c.no_bbs ? std::nullopt : std::optional<std::string>(dir.path()));
        CliResult run = RunCli({"remove", "account", "-l", "SYSOP", "--yes"});
        EXPECT_EQ(run.end.exit_status, 1);
        EXPECT_EQ(run.err, c.line);
      }
      logs[front] = WithoutTimes(ReadText(dir.File("TALLYMAN.ERR")));
    }
    EXPECT_EQ(logs[1], logs[0]);
    EXPECT_FALSE(logs[0].empty());
  }
}

// The same choices give the same bytes from either front end.
TEST(CommandLine, AChangeIsByteForByteTheScreens) {
  struct Case {
    int operation;  // the menu row
    std::vector<std::string> args;
    const char* counted;  // the screens count every record of the selection
  } cases[] = {
      {0, {"remove", "account"}, "5 user records were changed.\n"},
      {2, {"increase", "account", "6.00"}, "3 user records were changed.\n2 were already as the change leaves them.\n"},
      {3, {"decrease", "account", "$6"}, "4 user records were changed.\n1 was already as the change leaves it.\n"},
      {5, {"set", "netmail", "6"}, "5 user records were changed.\n"},
      {6, {"increase", "netmail", "6.00"}, "4 user records were changed.\n1 was already as the change leaves it.\n"},
  };
  for (int version : {3, 4}) {
    for (const Case& c : cases) {
      std::vector<uint8_t> files[2];
      for (int front = 0; front < 2; ++front) {
        TempFolder dir;
        fixture::WriteBbs(EveryKindOfRecord(version), dir.path());
        if (front == 0) {
          testing::RunResult run = RunWhole(dir.path(), {kTagSysop, c.operation});
          EXPECT_EQ(run.Row(11), "Operation is complete - 5 user records were updated.");
        } else {
          ScopedEnv home("WCHOME", dir.path());
          std::vector<std::string> args = c.args;
          args.insert(args.end(), {"--level=SYSOP", "-y"});
          CliResult run = RunCli(args);
          EXPECT_EQ(run.end.exit_status, 0) << run.err;
          EXPECT_EQ(run.out, c.counted);
        }
        files[front] = ReadFile(dir.File("ALLUSERS.DAT"));
      }
      EXPECT_EQ(files[0], files[1]) << "version " << version << ", " << c.args.front();
    }
  }
}

struct Listed {
  int record;
  std::string name;
  int32_t old_balance, new_balance;
};

// EveryKindOfRecord's SYSOP users whose Account balance an increase by $6.00
// changes; FRANK (at the cap) and IVAN (over it) are already as it leaves them.
const std::vector<Listed> kIncreased = {{1, "ALICE", 500, 1100}, {6, "ERIN", -700, -100}, {8, "GRACE", 9999500, 9999999}};

TEST(CommandLine, ADryRunListsEveryRecordItWouldChangeInEachFormat) {
  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  std::vector<uint8_t> before = ReadFile(dir.File("ALLUSERS.DAT"));
  const std::vector<std::string> args = {"increase", "account", "6.00", "-l", "SYSOP", "--dry-run"};

  CliResult text = RunCli(args);
  EXPECT_EQ(text.end.exit_status, 0);
  std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(lines.size(), kIncreased.size() + 2);
  EXPECT_EQ(lines[0], "      1  ALICE                      SYSOP       account  5.00 -> 11.00");
  EXPECT_EQ(lines[2], "      8  GRACE                      SYSOP       account  99,995.00 -> 99,999.99");
  EXPECT_EQ(lines[3], "3 user records would be changed.");
  EXPECT_EQ(lines[4], "2 are already as the change leaves them.");

  std::vector<std::string> verbose = args;
  verbose.push_back("--verbose");
  lines = Lines(RunCli(verbose).out);
  ASSERT_EQ(lines.size(), kIncreased.size() + 4) << "--verbose lists those already as the change leaves them";
  EXPECT_EQ(lines[2], "      7  FRANK                      SYSOP       account  99,999.99 -> 99,999.99");

  std::vector<std::string> with_csv = args;
  with_csv.push_back("--format=csv");
  CliResult csv = RunCli(with_csv);
  lines = Lines(csv.out);
  ASSERT_EQ(lines.size(), kIncreased.size() + 1);
  EXPECT_EQ(lines[0], "record,name,level,field,old,new");
  EXPECT_EQ(lines[2], "6,ERIN,SYSOP,account,-7.00,-1.00");
  EXPECT_EQ(csv.err, "3 user records would be changed.\n2 are already as the change leaves them.\n")
      << "the count goes to standard error";

  std::vector<std::string> with_json = args;
  with_json.push_back("--format=json");
  CliResult json = RunCli(with_json);
  lines = Lines(json.out);
  ASSERT_EQ(lines.size(), kIncreased.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    nlohmann::json record = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(record["record"], kIncreased[i].record);
    EXPECT_EQ(record["name"], kIncreased[i].name);
    EXPECT_EQ(record["level"], "SYSOP");
    EXPECT_EQ(record["field"], "account");
    EXPECT_EQ(record["old"], kIncreased[i].old_balance);
    EXPECT_EQ(record["new"], kIncreased[i].new_balance);
  }
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), before) << "a dry run writes nothing";
  EXPECT_FALSE(std::filesystem::exists(dir.File("TALLYMAN.UND")));
}

TEST(CommandLine, AnAppliedChangeListsWhatItChangedAsJson) {
  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(3), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  CliResult run = RunCli({"increase", "account", "6", "--level", "SYSOP", "--yes", "--format", "json"});
  EXPECT_EQ(run.end.exit_status, 0);
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), kIncreased.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    nlohmann::json record = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(record["record"], kIncreased[i].record);
    EXPECT_EQ(record["new"], kIncreased[i].new_balance);
  }
  // Then the nightly log's line: two of SYSOP's balances stayed at a clamp.
  EXPECT_EQ(run.err,
            "3 user records were changed.\n2 were already as the change leaves them.\ntallyman: TIME run RUN: increase "
            "account 6.00, levels SYSOP: 3 changed, 2 already as the change leaves them, +16.99 in all; 'tallyman "
            "undo' puts them back\n");
}

TEST(CommandLine, TheReportIsTheScreensReportAndReadsBackAsCsv) {
  std::string reports[2];
  for (int front = 0; front < 2; ++front) {
    TempFolder dir;
    fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
    if (front == 0) {
      RunWhole(dir.path(), {{Key(NamedKey::Down), Char(' '), Key(NamedKey::Down), Char(' ')}, 8});
    } else {
      ScopedEnv home("WCHOME", dir.path());
      CliResult run = RunCli({"report", "-l", "NEW", "-l", "SYSOP"});
      EXPECT_EQ(run.end.exit_status, 0);
      EXPECT_EQ(run.out, "TALLYMAN.RPT written: 6 user records.\n");
      CliResult csv = RunCli({"report", "-l", "NEW", "--format=csv", "--output=new.csv"});
      EXPECT_EQ(csv.out, "");
      // On Windows a csv file is laid out for its spreadsheets.
      EXPECT_EQ(ReadText(dir.File("new.csv")), TheEnvironment().Family() == HostFamily::Windows
                                                   ? "\xEF\xBB\xBFrecord,name,level,account,netmail\r\n9,HEIDI,NEW,12.34,56.78\r\n"
                                                   : "record,name,level,account,netmail\n9,HEIDI,NEW,12.34,56.78\n");
    }
    reports[front] = ReadText(dir.File("TALLYMAN.RPT"));
  }
  // Only the time line differs: the screens ran on the test clock.
  std::vector<std::string> screens = Lines(reports[0]), cli = Lines(reports[1]);
  ASSERT_EQ(screens.size(), cli.size());
  for (std::size_t i = 0; i < screens.size(); ++i) {
    if (i != 5) {
      EXPECT_EQ(screens[i], cli[i]) << i;
    }
  }
  EXPECT_EQ(cli[5].rfind("                     Report as of ", 0), 0u);
}

TEST(CommandLine, LevelsCountsTheInUseUsersOfEachLevelAndThoseNoSelectionReaches) {
  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  CliResult text = RunCli({"levels"});
  EXPECT_EQ(text.end.exit_status, 0);
  // CAROL's "SYSOP " and DAVE's "sysop" are matched by no selection: listed
  // after the table, quoted so that their blanks show.
  EXPECT_EQ(text.out,
            "MEMBER      0\nNEW         1\nSYSOP       5\nVIP         0\n'SYSOP '    1  not selectable\n"
            "'sysop'     1  not selectable\n");
  CliResult csv = RunCli({"levels", "--format=csv"});
  EXPECT_EQ(csv.out, "name,users,selectable\nMEMBER,0,true\nNEW,1,true\nSYSOP,5,true\nVIP,0,true\nSYSOP ,1,false\n"
                     "sysop,1,false\n");
  CliResult json = RunCli({"levels", "--format=json"});
  EXPECT_EQ(Lines(json.out)[2], R"({"name":"SYSOP","users":5,"selectable":true})");
  EXPECT_EQ(Lines(json.out)[4], R"({"name":"SYSOP ","users":1,"selectable":false})");
}

// Names come in as UTF-8 and are compared as code page 437; they leave as UTF-8.
TEST(CommandLine, LevelNamesAreCodePage437) {
  TempFolder dir;
  Bbs bbs;
  bbs.levels = {"SE\xA5OR", "NI\xA4O"};  // SEÑOR and NIÑO
  bbs.users = {fixture::MakeUser("JOS\x90", "SE\xA5OR", 100), fixture::MakeUser("ANA", "NI\xA4O", 100)};
  fixture::WriteBbs(bbs, dir.path());
  ScopedEnv home("WCHOME", dir.path());
  CliResult run = RunCli({"set", "account", "2", "-l", "SEÑOR", "--yes", "--format=csv"});
  EXPECT_EQ(run.end.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "record,name,level,field,old,new\n1,JOSÉ,SEÑOR,account,1.00,2.00\n");
  CliResult unknown = RunCli({"set", "account", "2", "-l", "señor", "--yes"});
  EXPECT_EQ(unknown.end.exit_status, 2);
  EXPECT_NE(unknown.err.find("'señor'"), std::string::npos);
}

TEST(CommandLine, ASignalInThePassSaysTheCountAndEndsWithTheSignal) {
  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  InjectFault({HostCall::Lock, 1, EAGAIN, -1, 0, "ALLUSERS.DAT"});  // the span: each record is then locked alone
  InjectFault({HostCall::Lock, 4, EAGAIN, -1, SIGTERM, "ALLUSERS.DAT"});
  CliResult run = RunCli({"remove", "account", "-l", "SYSOP", "-y"});
  ClearInterrupt();
  EXPECT_EQ(run.end.exit_status, 128 + SIGTERM);
  EXPECT_EQ(run.end.signal_number, SIGTERM);
  EXPECT_EQ(run.err,
            "tallyman: Operation interrupted\ntallyman: TIME run RUN: remove account, levels SYSOP: stopped with 3 of 5 "
            "records changed, -99,997.99 in all; 'tallyman undo' puts them back, 'tallyman finish' changes the rest\n");
  EXPECT_NE(ReadText(dir.File("TALLYMAN.ERR")).find("Record pass interrupted by signal 15"), std::string::npos);
}

// MAKEWILD.DAT spells its user-file folder in code page 437. The folder is
// found by those bytes when an emulator made it so, otherwise by the host's
// spelling of the letters (UTF-8, which Windows keeps as UTF-16), and a
// folder that is not there is said in its letters.
TEST(CommandLine, CodePage437FoldersAreFoundByTheirBytesThenByTheirLetters) {
  struct Case {
    const char* dos;   // the folder as MAKEWILD.DAT has it
    const char* host;  // the folder made on the disk
    const char* said;  // the folder in UTF-8
  } cases[] = {
      {"WC\x90", "WC\xC3\x89", "WC\xC3\x89"},   // É
      {"M\x81LLER", "M\xC3\xBCLLER", "M\xC3\xBCLLER"},  // ü
      {"NI\xA4O", "NI\xC3\xB1O", "NI\xC3\xB1O"},  // ñ
#ifndef _WIN32
      // Made with the bytes themselves: those are taken first.
      {"WC\x90", "WC\x90", "WC\xC3\x89"},
#endif
  };
  for (const Case& c : cases) {
    for (const bool there : {true, false}) {
      TempFolder dir;
      Bbs bbs = EveryKindOfRecord(4);
      bbs.user_directory = std::string("C:\\") + c.dos + "\\";
      const std::string home = dir.MakeFolder("home");
      fixture::WriteBbs(bbs, home);
      dir.MakeFolder("c");
      if (there) {
        fixture::WriteBbs(bbs, dir.MakeFolder(std::string("c/") + c.host));
        // The folder of the letters beside the one of the bytes holds no user file.
        if (std::string(c.host) != c.said) dir.MakeFolder(std::string("c/") + c.said);
      }
      ScopedEnv wchome("WCHOME", home);
      ScopedEnv drive("TALLYMAN_DRIVE_C", dir.File("c"));
      CliResult run = RunCli({"report", "-a", "--format=csv"});
      if (there) {
        EXPECT_EQ(run.end.exit_status, 0) << c.dos << ": " << run.err;
        EXPECT_NE(run.which.find("User file: " + TheEnvironment().NativePath(dir.File(std::string("c/") + c.host) +
                                                                           "/ALLUSERS.DAT")),
                  std::string::npos)
            << run.which;
      } else {
        EXPECT_EQ(run.end.exit_status, 1);
        EXPECT_EQ(run.err, std::string("tallyman: Unable to locate C:\\") + c.said + "\\ALLUSERS.DAT (looked for " +
                               TheEnvironment().NativePath(dir.File(std::string("c/") + c.said + "/ALLUSERS.DAT")) +
                               "; drive C: is " + TheEnvironment().NativePath(dir.File("c")) + " by TALLYMAN_DRIVE_C)\n");
      }
    }
  }
}

// A nightly log says which BBS and which user file each run worked on.
TEST(CommandLine, EachRunSaysWhichBbsAndUserFile) {
  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  // The path as the host writes it: with backslashes on Windows.
  const std::string which = "BBS: Harbour Light BBS\nUser file: " + TheEnvironment().NativePath(dir.File("ALLUSERS.DAT")) + "\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"increase", "account", "1", "-a", "-n"}, {"increase", "account", "1", "-a", "-y"},
        {"undo", "-y"}, {"report", "-a"}}) {
    CliResult run = RunCli(args);
    EXPECT_EQ(run.end.exit_status, 0) << args.front() << run.err;
    EXPECT_EQ(run.which, which) << args.front();
  }
  EXPECT_EQ(RunCli({"levels"}).which, "");
}

// A set WCHOME is final on the command line: run inside another BBS's
// folder, it changes nothing there.
TEST(CommandLine, ASetWchomeIsFinal) {
  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  const std::vector<uint8_t> before = ReadFile(dir.File("ALLUSERS.DAT"));
  ScopedEnv home("WCHOME", "/nonexistent");
  CliResult run = RunCli({"increase", "account", "1", "-a", "-y"});
  EXPECT_EQ(run.end.exit_status, 1);
  EXPECT_EQ(run.err, "tallyman: WCHOME is set to '/nonexistent', which holds no MAKEWILD.DAT\n");
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), before);
  EXPECT_FALSE(std::filesystem::exists(dir.File("TALLYMAN.UND")));
}

// A WCHOME with a drive letter that holds no BBS says where it led, in the
// letters the sysop typed (a DOS folder that is not there is said as the
// variable spells it, never read as code page 437).
TEST(CommandLine, AWchomeWithADriveLetterSaysWhereItLooked) {
  TempFolder dir;
  ScopedEnv drive("TALLYMAN_DRIVE_C", dir.path());
  ScopedEnv home("WCHOME", "C:\\J\xC3\xB6rg");
  CliResult run = RunCli({"levels"});
  EXPECT_EQ(run.end.exit_status, 1);
  const std::string dos = TheEnvironment().NativePath(dir.path() + "/J\xC3\xB6rg");
  const std::string looked =
      TheEnvironment().Family() == HostFamily::Windows
          ? "(looked in the Windows folder C:\\J\xC3\xB6rg and in " + dos + ", drive C: as TALLYMAN_DRIVE_C sets it)"
          : "(looked for " + dos + "/MAKEWILD.DAT; drive C: is " + dir.path() + " by TALLYMAN_DRIVE_C)";
  EXPECT_EQ(run.err, "tallyman: WCHOME is set to 'C:\\J\xC3\xB6rg', which holds no MAKEWILD.DAT " + looked + "\n");
}

// An error names its file and says its code in words.
TEST(CommandLine, ErrorsNameTheirFile) {
  struct Case {
    const char* what;
    std::function<void(const TempFolder&)> prepare;
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {"a user file refused", [](const TempFolder&) { InjectFault({HostCall::Open, 1, EACCES, -1, 0, "ALLUSERS.DAT"}); },
       {"levels"}, "tallyman: ALLUSERS.DAT: access denied\n"},
      {"SECLEVEL.DAT refused", [](const TempFolder&) { InjectFault({HostCall::Open, 1, EACCES, -1, 0, "SECLEVEL.DAT"}); },
       {"levels"}, "tallyman: SECLEVEL.DAT: access denied\n"},
      {"no SECLEVEL.DAT", [](const TempFolder& dir) { std::filesystem::remove(dir.File("SECLEVEL.DAT")); }, {"levels"},
       "tallyman: SECLEVEL.DAT: file not found\n"},
      // The same words on every host: Windows says "access denied" for a
      // folder opened as a file, and "file not found" for a missing folder.
      {"an output in a folder that is not there", [](const TempFolder&) {}, {"totals", "-o", "nowhere/totals.txt"},
       "tallyman: nowhere/totals.txt: path not found\n"},
      // A host path keeps its letters in the line (messages are kept in code
      // page 437 and turned back for the line).
      {"an output in an accented folder that is not there", [](const TempFolder&) {},
       {"totals", "-o", "J\xC3\xB6rg/totals.txt"}, "tallyman: J\xC3\xB6rg/totals.txt: path not found\n"},
      {"an output that is a folder", [](const TempFolder& dir) { std::filesystem::create_directory(dir.File("out")); },
       {"totals", "-o", "out"}, "tallyman: out: not a regular file\n"},
      {"a journal that is a folder",
       [](const TempFolder& dir) { std::filesystem::create_directory(dir.File("TALLYMAN.UND")); }, {"undo", "-y"},
       "tallyman: Undo refused: the journal TALLYMAN.UND is not a regular file\n"},
      {"a short MAKEWILD.DAT",
       [](const TempFolder& dir) { std::filesystem::resize_file(dir.File("MAKEWILD.DAT"), 300); }, {"levels"},
       "tallyman: MAKEWILD.DAT is shorter than its record: 300 bytes\n"},
#ifndef _WIN32
      // The report of its own name is never written through a link, wherever
      // it leads (a link is not made on Windows without a privilege).
      {"a report that is a link",
       [](const TempFolder& dir) { std::filesystem::create_symlink(dir.File("victim.txt"), dir.File("TALLYMAN.RPT")); },
       {"report", "-a"}, "tallyman: ERROR writing TALLYMAN.RPT (run-time error 75, path or file access error)\n"},
#endif
  };
  for (const Case& c : cases) {
    TempFolder dir;
    fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
    ScopedEnv home("WCHOME", dir.path());
    c.prepare(dir);
    CliResult run = RunCli(c.args);
    ClearInjectedFaults();
    EXPECT_EQ(run.end.exit_status, 1) << c.what;
    EXPECT_EQ(run.err, c.line) << c.what;
  }
}

// A PATH entry too long for a DOS path is passed over and said, once, on
// standard error; the search goes on to the BBS beyond it.
TEST(CommandLine, ALongPathEntryIsSaid) {
  TempFolder dir;
  const std::string bbs = dir.MakeFolder("bbs");
  const std::string here = dir.MakeFolder("here");
  Bbs found = EveryKindOfRecord(4);
  found.user_directory = bbs + "/";
  fixture::WriteBbs(found, bbs);
  ScopedEnv home("WCHOME", std::nullopt);
  const std::string long_entry = "/" + std::string(70, 'x');
  // The folder as the host writes it: PATH holds backslashes on Windows.
  ScopedEnv path("PATH", long_entry + std::string(1, TheEnvironment().PathListSeparator()) + TheEnvironment().NativePath(bbs));
  std::filesystem::current_path(here);
  CliResult run = RunCli({"levels"});
  EXPECT_EQ(run.end.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "tallyman: the PATH entry " + long_entry +
                         " is longer than a DOS path (66 characters) and was not searched\n");
}

// A BBS file another program holds open denying us (a sharing violation on
// Windows) is waited for as a locked record is: a holder that lets go in
// time is waited out; one that holds on ends the run on the time-out road,
// in words of its own, with nothing changed.
TEST(CommandLine, AFileInUseByAnotherProgramIsWaitedFor) {
  struct Case {
    const char* file;
    std::vector<std::string> args;
    int held_ms;  // -1: not let go
    int status;
    const char* line;
  } cases[] = {
      {"ALLUSERS.DAT", {"increase", "account", "1", "-a", "-y"}, 3000, 0, ""},
      {"ALLUSERS.DAT", {"increase", "account", "1", "-a", "-y"}, -1, 1, "tallyman: ALLUSERS.DAT: in use by another program\n"},
      {"SECLEVEL.DAT", {"levels"}, 500, 0, ""},
      {"MAKEWILD.DAT", {"levels"}, -1, 1, "tallyman: MAKEWILD.DAT: in use by another program\n"},
  };
  // The wait is said at once, in one line, and the outcome follows.
  for (const Case& c : cases) {
    TempFolder dir;
    fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
    ScopedEnv home("WCHOME", dir.path());
    const std::vector<uint8_t> before = ReadFile(dir.File("ALLUSERS.DAT"));
    InjectedFault held{HostCall::Open, 1, EBUSY, -1, 0, c.file};
    held.from_then_on = true;
    InjectFault(held);
    if (c.held_ms >= 0) AfterMs(c.held_ms, [] { ClearInjectedFaults(); });
    const int64_t start = TheClock().MonotonicMs();
    CliResult run = RunCli(c.args);
    ClearInjectedFaults();
    EXPECT_EQ(run.end.exit_status, c.status) << c.file << run.err;
    const std::string waiting = "tallyman: waiting for " + std::string(c.file) + ", in use by another program\n";
    EXPECT_EQ(run.err.rfind(waiting, 0), 0u) << c.file << ": " << run.err;
    if (c.status != 0) {
      EXPECT_EQ(run.err, waiting + c.line) << c.file;
      EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), before) << c.file;
      const std::string log = ReadText(dir.File("TALLYMAN.ERR"));
      EXPECT_NE(log.find(std::string(" ++ ECode:  288\r\n") + c.file + ": in use by another program\r\n"),
                std::string::npos)
          << c.file << ": " << log;
    }
    EXPECT_GE(TheClock().MonotonicMs() - start, c.held_ms < 0 ? 10'000 : c.held_ms) << c.file << ": waited";
  }
}

// The report as a page: the totals and the users of the selection, each
// user once; a user file that may have changed between the two passes (here
// its size and time cannot be read again) is said on the page and on
// standard error.
TEST(CommandLine, TheReportAsAPage) {
  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  CliResult page = RunCli({"report", "-l", "SYSOP", "--format=html"});
  ASSERT_EQ(page.end.exit_status, 0) << page.err;
  EXPECT_EQ(page.out.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_EQ(page.err, "5 user records reported.\n");
  for (const char* user : {">ALICE<", ">ERIN<", ">FRANK<", ">GRACE<", ">IVAN<"}) {
    EXPECT_NE(page.out.find(user), std::string::npos) << user;
  }
  EXPECT_EQ(page.out.find(">HEIDI<"), std::string::npos) << "a user of another level";
  EXPECT_NE(page.out.find("<td class=\"n\">123,456.78</td>"), std::string::npos);
  EXPECT_EQ(page.out.find("class=\"warning\""), std::string::npos);

  // Another program appends a record as the list's pass opens the file
  // (its second open), or the file's size and time cannot be read again.
  InjectedFault appends{HostCall::Open, 2, 0, -1, 0, "ALLUSERS.DAT"};
  appends.before = [&dir] {
    std::vector<uint8_t> users = ReadFile(dir.File("ALLUSERS.DAT"));
    users.resize(users.size() + testing::kEveryKindRecord, 0);
    fixture::WriteFile(dir.File("ALLUSERS.DAT"), users);
  };
  for (const InjectedFault& fault : {appends, InjectedFault{HostCall::Stamp, 2, EIO, -1, 0, "ALLUSERS.DAT"}}) {
    InjectFault(fault);
    CliResult changed = RunCli({"report", "-l", "SYSOP", "--format=html", "--output=page.html"});
    ClearInjectedFaults();
    ASSERT_EQ(changed.end.exit_status, 0) << changed.err;
    EXPECT_EQ(changed.err,
              "5 user records reported; the user file changed between the totals and the list of users.\n");
    EXPECT_NE(ReadText(dir.File("page.html")).find("class=\"warning\" role=\"alert\""), std::string::npos);
  }
}

// A name holding CR, LF, Ctrl+Z, TAB or NUL keeps its user on one report line
// of fixed columns; --output=- is standard output, not a file named "-", and
// gets the report as UTF-8 with LF line ends (--encoding=cp437 the file's
// own bytes).
TEST(CommandLine, EveryReportedUserIsOneLine) {
  TempFolder dir;
  Bbs bbs;
  bbs.levels = {"SYSOP"};
  bbs.users = {MakeUser("ANN\rLEE", "SYSOP", 100), MakeUser("BO\nB", "SYSOP", 200), MakeUser("CY\x1A", "SYSOP", 300),
               MakeUser("DI\tX", "SYSOP", 400), MakeUser(std::string("EV\0E", 4), "SYSOP", 500),
               MakeUser("\x90MILE", "SYSOP", 600)};
  fixture::WriteBbs(bbs, dir.path());
  ScopedEnv home("WCHOME", dir.path());
  CliResult run = RunCli({"report", "-a", "--output=-"});
  EXPECT_EQ(run.end.exit_status, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("-")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("TALLYMAN.RPT")));
  EXPECT_EQ(run.out.find('\x1A'), std::string::npos);
  EXPECT_EQ(run.out.find('\r'), std::string::npos) << "LF line ends on standard output";
  EXPECT_NE(run.out.find("\n  ANN LEE                         SYSOP "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n  BO B  "), std::string::npos);
  EXPECT_NE(run.out.find("\n  CY    "), std::string::npos);
  EXPECT_NE(run.out.find("\n  DI X  "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n  EV E  "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n  \u00c9MILE  "), std::string::npos) << "code page 437 as UTF-8";
  EXPECT_NE(run.out.find("\u2550\u2550\u2550"), std::string::npos) << "the box lines as UTF-8";
  EXPECT_EQ(run.out.find('\t'), std::string::npos);
  EXPECT_EQ(run.out.find('\0'), std::string::npos);
  EXPECT_EQ(run.err, "6 user records reported.\n");
  CliResult file = RunCli({"report", "-a"});
  // The same text as the file, but for the time its header gives.
  auto untimed = [](std::string text, char end) {
    std::size_t at = text.find("Report as of ");
    return at == std::string::npos ? text : text.erase(at, text.find(end, at) - at);
  };
  const std::string report = ReadText(dir.File("TALLYMAN.RPT"));
  EXPECT_NE(report.find("\r\n  \x90MILE  "), std::string::npos) << "the file stays code page 437 with CR LF";
  // Each line converted; the line ends become LF.
  std::string as_utf8;
  for (std::size_t at = 0, end; (end = report.find("\r\n", at)) != std::string::npos; at = end + 2) {
    as_utf8 += Cp437ToUtf8(report.substr(at, end - at)) + "\n";
  }
  EXPECT_EQ(untimed(as_utf8, '\n'), untimed(run.out, '\n'));
  CliResult dos = RunCli({"report", "-a", "--output=-", "--encoding=cp437"});
  EXPECT_EQ(untimed(report, '\r'), untimed(dos.out, '\r'));
  CliResult utf8 = RunCli({"report", "-a", "--encoding=utf-8"});
  EXPECT_EQ(utf8.end.exit_status, 0) << utf8.err;
  EXPECT_EQ(untimed(ReadText(dir.File("TALLYMAN.RPT")), '\n'), untimed(run.out, '\n'));
}

TEST(CommandLine, ACommandsHelpShowsItsSelection) {
  for (const char* command : {"report", "remove", "set", "increase", "decrease"}) {
    CliResult help = RunCli({command, "--help"});
    EXPECT_NE(help.out.find(std::string("Usage: tallyman ") + command + " SELECTION"), std::string::npos) << help.out;
  }
  EXPECT_EQ(RunCli({"levels", "--help"}).out.find("SELECTION"), std::string::npos);
}

}  // namespace
}  // namespace tallyman
