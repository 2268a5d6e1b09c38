// The BBS as a run has loaded it, whichever front end drives it: the
// configuration, the security level table and the user file, with the
// operation and field kinds and the program's fixed names. Each front end
// holds one beside its RunState.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bbs/record_buffer.h"
#include "sys/field_writes.h"
#include "sys/run_state.h"

namespace tallyman {

struct BbsConfig {
  int16_t BbsVersion = 0;
  std::string BbsHome;
  std::string ConfigPath;
  std::string BbsName;
  std::string UserFileDirectory;
  int32_t ConfigLength = 0;  // the bytes of MAKEWILD.DAT read
  int32_t MaxConf = 0;
  int32_t MaxFile = 0;
  int16_t SecLevelRecordSize = 0;
  // The PATH entries the search for the BBS passed over for their length.
  std::vector<std::string> long_path_entries;
};

// The security levels in tag-screen order, and which are tagged: `tags` is
// the one record of that, which the tag screen draws its marks from.
struct SecurityLevelTable {
  std::vector<std::string> entries;  // 14 characters each: "( )-" and the stored name
  std::vector<bool> tags;
  int16_t last_index = -1;
  // How many levels are tagged.
  int TaggedCount() const { return static_cast<int>(std::count(tags.begin(), tags.end(), true)); }
};

enum class OperationKind : int16_t { Remove = 0, Set = 1, Increase = 2, Decrease = 3 };
enum class BalanceField : int16_t { Account = 0, Netmail = 1 };

// The error log's name and the program's version text, as the screens' entry
// step sets them and every log entry uses them.
constexpr char kErrorLogName[] = "TALLYMAN.ERR";
constexpr char kVersionText[] = "2.01";

// The user file as a run has it: its DOS path as MAKEWILD.DAT gives it, its
// handle once open, its record length and size, and the records read ahead
// in one block for the pass: [first, first + count), and how the pass writes
// its balance fields.
struct UserFile {
  std::string path;
  uint16_t handle = 0;
  int16_t record_length = 0;
  int64_t size = 0;  // as it was when the file was opened
  struct ReadAhead {
    int32_t first = 0;
    int32_t count = 0;
    std::vector<uint8_t> bytes;
  } read_ahead;
  FieldWriter fields;
};

// The BBS as a run has loaded it: its configuration, its level table and
// its user file. What every run shares besides (RunState) is passed beside it.
struct BbsSession {
  std::string VersionText;

  BbsConfig Config;
  SecurityLevelTable Levels;

  UserFile User;
};

}  // namespace tallyman
