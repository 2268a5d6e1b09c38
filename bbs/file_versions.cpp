// The table of BBS file versions.
#include "bbs/file_versions.h"

#include <array>

namespace tallyman {
namespace {

constexpr std::array<BbsFileVersion, 2> kVersions = {{
    {3, "3.50", 65, 164, 802, 804, 1000, 30, 65, 125, 847, 851, 854, 592},
    {4, "4.10", 100, 199, 1106, 1108, 32760, 30, 65, 145, 663, 667, 670, 0},
}};

}  // namespace

const BbsFileVersion* VersionOfText(const std::string& version_text) {
  // Version 4 says "4..." first; version 3 says "3." somewhere in its text.
  if (!version_text.empty() && version_text[0] == '4') return VersionNumbered(4);
  if (version_text.find("3.") != std::string::npos) return VersionNumbered(3);
  return nullptr;
}

const BbsFileVersion* VersionNumbered(int number) {
  for (const BbsFileVersion& version : kVersions) {
    if (version.number == number) return &version;
  }
  return nullptr;
}

}  // namespace tallyman
