// The BBS file versions this program reads, one row each: where each field
// of MAKEWILD.DAT and of an ALLUSERS.DAT record lies, how long its texts
// are, and how long a SECLEVEL.DAT record is. Every reader and the demo
// builder ask this table; a third version is one more row.
#pragma once

#include <cstdint>
#include <string>

namespace tallyman {

// Positions are 1-based byte offsets, as the DOS program gave them.
struct BbsFileVersion {
  int16_t number;            // 3 or 4, as a journal names it
  const char* version_text;  // what the demo builder writes into MAKEWILD.DAT
  // MAKEWILD.DAT: the BBS name (a Pascal string of up to config_name_length),
  // the user file's folder (up to config_folder_length), the file area and
  // conference counts, and the largest count the version allows.
  int config_name, config_user_dir, config_max_file, config_max_conf, config_limit;
  int config_name_length, config_folder_length;
  // ALLUSERS.DAT: a record's level (a Pascal string), its Account and
  // Netmail balances (4 bytes each), and the last byte these fields use.
  int user_level, user_account, user_netmail, user_highest_byte;
  // SECLEVEL.DAT: its record length; 0 when it follows from the counts.
  int16_t seclevel_record_size;
};

// The version a MAKEWILD.DAT version text names ("4.10", "3.50"); nullptr
// for a version this program does not read.
const BbsFileVersion* VersionOfText(const std::string& version_text);
// The version of that number; nullptr for none.
const BbsFileVersion* VersionNumbered(int number);

}  // namespace tallyman
