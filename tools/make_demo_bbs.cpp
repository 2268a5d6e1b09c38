// Builds the demo BBS: a version 4 board of a few dozen users over a dozen
// security levels, with the odd cases a real user file holds (skipped
// records, an empty name, a level with a trailing blank, a negative and an
// over-limit balance); with --users=N, N users over the same levels, drawn
// at random from a fixed seed, for trying the speed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "tools/bbs_builder.h"

namespace {

constexpr long kMostUsers = 1'000'000;

// The N of --users=N, 1 to a million; 0 for anything else.
long UsersNamed(const char* text) {
  const std::string digits(text);
  if (digits.empty() || digits.size() > 7 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  const long users = std::stol(digits);
  return users >= 1 && users <= kMostUsers ? users : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* const kUsage = "usage: make-demo-bbs FOLDER [--users=N]\nWrites a demo Wildcat 4 BBS (MAKEWILD.DAT, "
                             "SECLEVEL.DAT, ALLUSERS.DAT) into FOLDER; with --users=N, of N users (1 to 1,000,000) "
                             "drawn at random from a fixed seed.\n";
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const char* named = nullptr;
  long users = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--users=", 8) == 0) {
      users = UsersNamed(argv[i] + 8);
      if (users == 0) {
        std::fprintf(stderr, "make-demo-bbs: %s is not a number of users: 1 to 1,000,000\n", argv[i]);
        return 2;
      }
    } else if (!named && argv[i][0] != '-') {
      named = argv[i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (!named) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The folder is made when missing, and stored as an absolute path, so
  // that the BBS works from any folder.
  std::error_code error;
  std::filesystem::create_directories(named, error);
  const std::filesystem::path absolute = std::filesystem::absolute(named, error);
  if (error || !std::filesystem::is_directory(absolute)) {
    std::fprintf(stderr, "make-demo-bbs: cannot make the folder %s\n", named);
    return 2;
  }
  std::string folder = absolute.lexically_normal().generic_string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The user-file folder is stored in MAKEWILD.DAT in 65 bytes at most.
  if (folder.size() + 1 > 65) {
    std::fprintf(stderr, "make-demo-bbs: the folder path must be at most 64 characters\n");
    return 2;
  }
  tallyman::fixture::Bbs bbs;
  bbs.version = 4;
  bbs.name = "The Harbour Light BBS";
  bbs.user_directory = folder + "/";
  bbs.max_conf = 120;
  bbs.max_file = 60;
  bbs.levels = {"SYSOP", "COSYSOP", "SUBSCRIBER", "VISITOR", "NEW", "GUEST", "VIP", "MEMBER", "MEMBER ", "TRIAL",
                "EXPIRED", "Friends"};
  const char* first[] = {"ALICE", "BOB", "CAROL", "DAVE", "ERIN", "FRANK", "GRACE", "HEIDI", "IVAN", "JUDY",
                         "MALLORY", "NIAJ", "OLIVIA", "PEGGY", "RUPERT", "SYBIL", "TRENT", "VICTOR", "WALTER", "ZOE"};
  const char* last[] = {"SMITH", "JONES", "BROWN", "TAYLOR", "WILSON", "DAVIES", "EVANS", "THOMAS"};
  for (int i = 0; i < 36; ++i) {
    tallyman::fixture::User user;
    user.name = std::string(first[i % 20]) + " " + last[i % 8];
    user.level = bbs.levels[static_cast<std::size_t>(i % 11)];
    user.account = (i * 1237) % 50000;
    user.netmail = (i * 311) % 2000;
    bbs.users.push_back(user);
  }
  bbs.users[3].status = 1;                     // a deleted user
  bbs.users[17].status = -1;                   // another
  bbs.users[9].name.clear();                   // a record without a name
  bbs.users[9].level = "MEMBER";
  bbs.users[12].level = "MEMBER ";             // the level with a trailing blank
  bbs.users[20].account = -2500;               // a negative balance
  bbs.users[21].account = 12'345'678;          // above the largest the program stores
  bbs.users[22].netmail = 9'999'999;
  bbs.users[30].level = "member";              // differs only in case
  bbs.partial_tail = 300;                      // a partial record at the end
  if (users > 0) {
    // N users drawn from a fixed seed, over the same levels (Friends, the
    // last, keeps no user, as in the demo), in place of the demo's own.
    std::mt19937 random(4242);
    std::uniform_int_distribution<int> level(0, static_cast<int>(bbs.levels.size()) - 2), account(-500, 60'000),
        netmail(0, 2'000), name(0, 19), surname(0, 7);
    bbs.users.clear();
    bbs.users.reserve(static_cast<std::size_t>(users));
    for (long n = 1; n <= users; ++n) {
      tallyman::fixture::User user;
      user.name = std::string(first[name(random)]) + " " + last[surname(random)] + " " + std::to_string(n);
      user.level = bbs.levels[static_cast<std::size_t>(level(random))];
      user.account = account(random);
      user.netmail = netmail(random);
      bbs.users.push_back(user);
    }
    bbs.partial_tail = 0;
  }
  tallyman::fixture::WriteBbs(bbs, folder);
  std::printf("Demo BBS written to %s\n", folder.c_str());
  return 0;
}
