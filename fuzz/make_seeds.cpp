// Writes a small seed corpus for the fuzz targets with the BBS file builder.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/bbs_builder.h"

using tallyman::fixture::Bbs;
using tallyman::fixture::MakeUser;
using tallyman::fixture::WriteFile;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-fuzz-seeds FOLDER\n");
    return 2;
  }
  std::string root = argv[1];
  for (const char* reader : {"config", "seclevel", "users"}) std::filesystem::create_directories(root + "/" + reader);
  int n = 0;
  for (int version : {3, 4}) {
    Bbs bbs;
    bbs.version = version;
    bbs.record_length = version == 3 ? 1024 : 700;
    bbs.levels = {"SYSOP", "NEW", "GUEST"};
    bbs.users = {MakeUser("ALICE", "SYSOP", 100, 5), MakeUser("BOB", "NEW", -1, 0, 1), MakeUser("", "NEW")};
    bbs.partial_tail = 40;
    std::string id = std::to_string(n++);
    WriteFile(root + "/config/" + id, tallyman::fixture::MakeWildBytes(bbs));
    std::vector<uint8_t> levels = {static_cast<uint8_t>(version == 3 ? 1 : 0), 100, 0, 50};
    std::vector<uint8_t> level_bytes = tallyman::fixture::SecLevelBytes(bbs);
    levels.insert(levels.end(), level_bytes.begin(), level_bytes.end());
    WriteFile(root + "/seclevel/" + id, levels);
    std::vector<uint8_t> users = {static_cast<uint8_t>(version == 3 ? 1 : 0)};
    std::vector<uint8_t> user_bytes = tallyman::fixture::AllUsersBytes(bbs);
    users.insert(users.end(), user_bytes.begin(), user_bytes.end());
    WriteFile(root + "/users/" + id, users);
  }
  return 0;
}
