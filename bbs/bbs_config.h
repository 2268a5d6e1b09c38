// Finding the BBS and reading its configuration: LocateBbs tries WCHOME, the
// current directory and the search path for MAKEWILD.DAT; ReadBbsConfig reads
// its first 1,280 bytes, decides the version and fills the BbsConfig.
#pragma once

#include "bbs/bbs_session.h"

namespace tallyman {

constexpr int kConfigBlockLength = 1280;

void LocateBbs(BbsSession& ctx);
void ReadBbsConfig(BbsSession& ctx);

// 4 for a version text that begins with "4", 3 for one holding "3.", else 0.
int16_t VersionOf(const std::string& version_text);

// The SECLEVEL.DAT record length for a version and its MaxConf and MaxFile.
int16_t ComputeSecLevelRecordSize(int version, int32_t max_conf, int32_t max_file);

}  // namespace tallyman
