// BBS files from a short description, with random filler in every byte the
// program does not interpret.
#include "tools/bbs_builder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "bbs/bbs_config.h"
#include "bbs/file_versions.h"

namespace tallyman::fixture {
namespace {

// Turns a Bbs description into the bytes of MAKEWILD.DAT, SECLEVEL.DAT and ALLUSERS.DAT. Each
// builder fills a buffer with pseudo-random bytes and then lays the known fields over it, so the
// fill has to come first. The fill depends only on the seed in the description, and in user
// records on the record number too, so equal descriptions give equal files. WriteBbs runs the
// three builders and writes their results, while ReadFile loads a file back for comparison.
struct Filler {
  explicit Filler(uint32_t seed) : state(seed * 2654435761u + 0x9E3779B9u) {
    // The shifts below turn zero into zero for ever, so a zero state would make every filler byte
    // 0.
    if (state == 0) state = 1;
  }
  uint8_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<uint8_t>(state);
  }
  std::vector<uint8_t> Bytes(std::size_t n) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = Next();
    return out;
  }
  uint32_t state;
};

// Stores a length byte followed by the characters, and leaves the rest of the field as filler.
// Only the characters are cut at the maximum: a 12-character text with maximum 10 gets length byte
// 12 and 10 characters. raw_length replaces the length byte without touching the text.
void PutPascal(std::vector<uint8_t>& bytes, std::size_t offset, const std::string& text, std::size_t maximum,
               std::optional<uint8_t> raw_length = std::nullopt) {
  if (offset >= bytes.size()) return;
  bytes[offset] = raw_length ? *raw_length : static_cast<uint8_t>(text.size());
  for (std::size_t i = 0; i < text.size() && i < maximum && offset + 1 + i < bytes.size(); ++i) {
    bytes[offset + 1 + i] = static_cast<uint8_t>(text[i]);
  }
}

// Low byte first, and both bytes or neither: a word that would cross the end of the buffer is left
// out.
void PutWord(std::vector<uint8_t>& bytes, std::size_t offset, uint32_t value) {
  if (offset + 1 >= bytes.size()) return;
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Low byte first, so -2500 becomes 3C F6 FF FF. Unlike PutWord it writes as many bytes as fit,
// which lets short records hold part of a field.
void PutLong(std::vector<uint8_t>& bytes, std::size_t offset, int32_t value) {
  auto bits = static_cast<uint32_t>(value);
  for (std::size_t i = 0; i < 4 && offset + i < bytes.size(); ++i) bytes[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// The length records are really built with, which can differ from the one in the header: 40000 is
// still written there, but the records are then 256 bytes long.
std::size_t EffectiveRecordLength(const Bbs& bbs) {
  if (bbs.record_length > 32767) return 256;
  return static_cast<std::size_t>(bbs.record_length);
}

}  // namespace

User MakeUser(std::string name, std::string level, int32_t account, int32_t netmail, int32_t status) {
  User user;
  user.name = std::move(name);
  user.level = std::move(level);
  user.account = account;
  user.netmail = netmail;
  user.status = status;
  return user;
}

// The version table counts positions from 1, the buffers from 0, hence the subtraction. The
// version must be one the table holds, as the pointer is used unchecked.
Layout LayoutFor(int version) {
  const BbsFileVersion* at = VersionNumbered(version);
  return {at->user_level - 1, at->user_account - 1, at->user_netmail - 1};
}

int SecLevelRecordSize(int version, int max_conf, int max_file) {
  return ComputeSecLevelRecordSize(version, max_conf, max_file);
}

std::vector<uint8_t> MakeWildBytes(const Bbs& bbs) {
  Filler filler(bbs.seed);
  std::vector<uint8_t> bytes = filler.Bytes(1480);
  const BbsFileVersion& at = *VersionNumbered(bbs.version);
  std::string version = bbs.version_text.value_or(at.version_text);
  PutPascal(bytes, 0, version, 5);
  PutPascal(bytes, static_cast<std::size_t>(at.config_name - 1), bbs.name, at.config_name_length);
  PutPascal(bytes, static_cast<std::size_t>(at.config_user_dir - 1), bbs.user_directory, at.config_folder_length);
  PutWord(bytes, static_cast<std::size_t>(at.config_max_file - 1), static_cast<uint32_t>(bbs.max_file));
  PutWord(bytes, static_cast<std::size_t>(at.config_max_conf - 1), static_cast<uint32_t>(bbs.max_conf));
  return bytes;
}

std::vector<uint8_t> SecLevelBytes(const Bbs& bbs) {
  Filler filler(bbs.seed + 7);
  std::size_t size = static_cast<std::size_t>(SecLevelRecordSize(bbs.version, bbs.max_conf, bbs.max_file));
  std::vector<uint8_t> bytes;
  // One filler runs through all the records, so adding a level at the end leaves the bytes of the
  // earlier ones unchanged.
  for (const std::string& level : bbs.levels) {
    std::vector<uint8_t> record = filler.Bytes(size);
    PutPascal(record, 0, level, 10);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  // Cuts the file short or pads it with zeros, whatever size the levels came to.
  if (bbs.seclevel_size) bytes.resize(*bbs.seclevel_size, 0);
  return bytes;
}

std::vector<uint8_t> UserRecordBytes(const Bbs& bbs, const User& user, uint32_t record_number) {
  // Seeding by record number makes a record independent of its neighbours: a test can rebuild
  // record 5 alone and get the same bytes AllUsersBytes put in the file.
  Filler filler(bbs.seed * 1000003u + record_number);
  std::vector<uint8_t> record = filler.Bytes(EffectiveRecordLength(bbs));
  Layout at = LayoutFor(bbs.version);
  PutLong(record, 0, user.status);
  PutPascal(record, 4, user.name, 25, user.name_length);
  PutPascal(record, static_cast<std::size_t>(at.level), user.level, 10, user.level_length);
  PutLong(record, static_cast<std::size_t>(at.account), user.account);
  PutLong(record, static_cast<std::size_t>(at.netmail), user.netmail);
  return record;
}

std::vector<uint8_t> AllUsersBytes(const Bbs& bbs) {
  Filler filler(bbs.seed + 11);
  std::size_t length = EffectiveRecordLength(bbs);
  // The header takes the space of one record, so with 1024-byte records user 1 starts at offset
  // 1024. The minimum of 16 keeps room for the length word at offset 12.
  std::vector<uint8_t> bytes = filler.Bytes(std::max<std::size_t>(length, 16));
  PutWord(bytes, 12, static_cast<uint32_t>(bbs.record_length));
  uint32_t number = 1;
  for (const User& user : bbs.users) {
    std::vector<uint8_t> record = UserRecordBytes(bbs, user, number++);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  // Drawn from the header's filler, not from a user's, so the tail doesn't change with the number
  // of users.
  std::vector<uint8_t> tail = filler.Bytes(bbs.partial_tail);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(HostFsPath(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Also catches a file that could not be opened, since writing to a failed stream leaves it
  // failed.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that can't be opened gives the same empty result as an empty one.
std::vector<uint8_t> ReadFile(const std::string& path) {
  // Read by its size in one go: a byte at a time was the slowest part of
  // the tests that read the user file after every run.
  std::ifstream in(HostFsPath(path), std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  std::vector<uint8_t> bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Keeps only the bytes really read, should the read stop before the measured size.
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

// The folders must exist already. user_folder alone decides where ALLUSERS.DAT goes;
// bbs.user_directory is only stored in MAKEWILD.DAT, so the caller keeps the two in step.
void WriteBbs(const Bbs& bbs, const std::string& folder, const std::string& user_folder) {
  WriteFile(folder + "/MAKEWILD.DAT", MakeWildBytes(bbs));
  WriteFile(folder + "/SECLEVEL.DAT", SecLevelBytes(bbs));
  WriteFile((user_folder.empty() ? folder : user_folder) + "/ALLUSERS.DAT", AllUsersBytes(bbs));
}

}  // namespace tallyman::fixture
