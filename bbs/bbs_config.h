// Finding the BBS and reading its configuration: LocateBbs tries WCHOME, the
// current directory and the search path for MAKEWILD.DAT; ReadBbsConfig reads
// its first 1,280 bytes, decides the version and fills the BbsConfig.
#pragma once

#include "bbs/bbs_session.h"

namespace tallyman {

constexpr int kConfigBlockLength = 1280;

// Where MAKEWILD.DAT may be looked for: the screens fall back from WCHOME
// to the current folder and PATH; for the command line a set WCHOME is
// final, so that a nightly event never changes another BBS.
enum class BbsSearch { FallBack, WchomeFinal };

// Finds MAKEWILD.DAT; Failed (the message says so) when it is nowhere.
[[nodiscard]] Outcome LocateBbs(BbsSession& ctx, BbsSearch search = BbsSearch::FallBack);
// Finds and reads MAKEWILD.DAT into ctx.Config; from when it is found, the
// error log is never written into it.
[[nodiscard]] Outcome ReadBbsConfig(RunState& run, BbsSession& ctx, BbsSearch search = BbsSearch::FallBack);

// Whether MAKEWILD.DAT held every field read from it; the fields of a
// shorter file read as spaces, as they do on DOS.
bool ConfigCoversItsFields(const BbsConfig& config);

// The number of the version a text names (bbs/file_versions), else 0.
int16_t VersionOf(const std::string& version_text);

// The SECLEVEL.DAT record length for a version and its MaxConf and MaxFile.
int16_t ComputeSecLevelRecordSize(int version, int32_t max_conf, int32_t max_file);

}  // namespace tallyman
