// Writes the three BBS files of either version from a short description, for
// the tests, the fuzz seeds, the demo BBS and the benchmark. Every byte the
// program does not interpret is random filler, so that a test can prove those
// bytes come back unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tallyman::fixture {

// A UTF-8 path as the host's file functions take it (Windows would read a
// narrow one in its ANSI code page).
inline std::filesystem::path HostFsPath(const std::string& utf8) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
  return utf8;
#endif
}

struct User {
  std::string name;
  std::string level;
  int32_t account = 0;
  int32_t netmail = 0;
  int32_t status = 0;                 // 0 in use, anything else skipped
  std::optional<uint8_t> name_length;   // a raw length byte instead of the name's
  std::optional<uint8_t> level_length;
};

User MakeUser(std::string name, std::string level, int32_t account = 0, int32_t netmail = 0, int32_t status = 0);

struct Bbs {
  int version = 4;
  std::optional<std::string> version_text;  // unset: "4.10" or "3.50"
  std::string name = "Test BBS";
  std::string user_directory;  // stored as is; empty: the folder itself
  int max_conf = 100;
  int max_file = 50;
  std::vector<std::string> levels;
  std::vector<User> users;
  int record_length = 1024;     // written into the user-file header
  std::size_t partial_tail = 0;  // bytes of a partial record after the last
  uint32_t seed = 1;
  std::optional<std::size_t> seclevel_size;  // a wrong SECLEVEL.DAT size
};

// Field positions (0-based offsets) of a version.
struct Layout {
  int level, account, netmail;
};
Layout LayoutFor(int version);
int SecLevelRecordSize(int version, int max_conf, int max_file);

std::vector<uint8_t> MakeWildBytes(const Bbs& bbs);
std::vector<uint8_t> SecLevelBytes(const Bbs& bbs);
std::vector<uint8_t> AllUsersBytes(const Bbs& bbs);
std::vector<uint8_t> UserRecordBytes(const Bbs& bbs, const User& user, uint32_t record_number);

// Writes MAKEWILD.DAT, SECLEVEL.DAT and ALLUSERS.DAT into `folder`; the user
// file goes to `user_folder` when it is given.
void WriteBbs(const Bbs& bbs, const std::string& folder, const std::string& user_folder = {});

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

}  // namespace tallyman::fixture
