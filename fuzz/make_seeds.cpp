// Writes a small seed corpus for the fuzz targets with the BBS file builder.
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>

#include "tools/bbs_builder.h"

using tallyman::fixture::Bbs;
using tallyman::fixture::MakeUser;
using tallyman::fixture::WriteFile;

// Makes one folder per reader under the folder named on the command line and fills each with files
// named 0, 1 and so on. The journal seeds are literal text. The other three kinds are built from
// one Bbs value per version, so the files that share a number agree on record length, levels and
// users. A wrong argument count ends with status 2 before any folder is made.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-fuzz-seeds FOLDER\n");
    return 2;
  }
  std::string root = argv[1];
  // An existing folder is accepted, so a second run into the same place gets past this step.
  for (const char* reader : {"config", "seclevel", "users", "journal"}) {
    std::filesystem::create_directories(root + "/" + reader);
  }
  // Journals: a change of each format, an undo, and one stopped with a torn record.
  const char* const kJournals[] = {
      "TALLYMAN undo journal 1\nuser-file =/c/WC/ALLUSERS.DAT\nrecord-length 700\nbbs-version 4\n"
      "operation increase account 100\ntime 2026-12-22 18:40:07\nchange 1 account 5 105 =A =SYSOP\ncomplete 1\n",
      "TALLYMAN undo journal 2\nrun 20261222-184007-1-ab\nuser-file =/c/WC/ALLUSERS.DAT\nrecord-length 700\n"
      "bbs-version 4\noperation set netmail 500\nlevels =SYSOP =CO%20SYSOP\ntime 2026-12-22 18:40:07\n"
      "change 1 netmail 0 500 =ANN%20LEE =SYSOP\nchange 9 netmail 7 500 =B =CO%20SYSOP\ncomplete 2\n",
      "TALLYMAN undo journal 2\nrun 20261222-184008-1-cd\nuser-file =/c/WC/ALLUSERS.DAT\nrecord-length 700\n"
      "bbs-version 4\noperation undo netmail 0\nlevels =SYSOP\ntime 2026-12-22 18:40:08\n"
      "undoes 20261222-184007-1-ab set 500 =/c/WC/TALLYMAN.UND\nrule set 500 reverse\n"
      "change 1 netmail 500 0 =ANN%20LEE =SYSOP\nstopped 1 =interrupted%20by%20signal%2015\n",
      "TALLYMAN undo journal 2\nrun 20261222-184009-1-ef\nuser-file =/c/WC/ALLUSERS.DAT\nrecord-length 700\n"
      "bbs-version 4\noperation remove account 0\nlevels =SYSOP\ntime 2026-12-22 18:40:09\n"
      "change 3 account 77 0 =C =SYSOP\ntorn 3\nstopped 1 =ALLUSERS.DAT:%20disk%20full\n",
  };
  for (std::size_t j = 0; j < std::size(kJournals); ++j) {
    std::string text = kJournals[j];
    WriteFile(root + "/journal/" + std::to_string(j), std::vector<uint8_t>(text.begin(), text.end()));
  }
  int n = 0;
  for (int version : {3, 4}) {
    Bbs bbs;
    bbs.version = version;
    bbs.record_length = version == 3 ? 1024 : 700;
    bbs.levels = {"SYSOP", "NEW", "GUEST"};
    bbs.users = {MakeUser("ALICE", "SYSOP", 100, 5), MakeUser("BOB", "NEW", -1, 0, 1), MakeUser("", "NEW")};
    bbs.partial_tail = 40;
    // Version 3 becomes 0 and version 4 becomes 1 in all three folders, as n moves on once per
    // version, not once per file.
    std::string id = std::to_string(n++);
    WriteFile(root + "/config/" + id, tallyman::fixture::MakeWildBytes(bbs));
    // Four bytes go in front of the builder's own, the first telling the version: a version 3 seed
    // starts 1, 100, 0, 50 and its level bytes follow from offset 4.
    std::vector<uint8_t> levels = {static_cast<uint8_t>(version == 3 ? 1 : 0), 100, 0, 50};
    std::vector<uint8_t> level_bytes = tallyman::fixture::SecLevelBytes(bbs);
    levels.insert(levels.end(), level_bytes.begin(), level_bytes.end());
    WriteFile(root + "/seclevel/" + id, levels);
    // Here just the version byte goes in front; config seeds get no prefix.
    std::vector<uint8_t> users = {static_cast<uint8_t>(version == 3 ? 1 : 0)};
    std::vector<uint8_t> user_bytes = tallyman::fixture::AllUsersBytes(bbs);
    users.insert(users.end(), user_bytes.begin(), user_bytes.end());
    WriteFile(root + "/users/" + id, users);
  }
  return 0;
}
