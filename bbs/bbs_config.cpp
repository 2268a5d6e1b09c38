// Locating MAKEWILD.DAT and reading the BBS configuration of version 3 or 4.
#include "bbs/bbs_config.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "bbs/file_versions.h"
#include "platform/cp437.h"
#include "platform/host.h"
#include "platform/path_map.h"
#include "sys/error_trap.h"

namespace tallyman {
namespace {

const char kConfigName[] = "MAKEWILD.DAT";

bool IsHostPath(const std::string& text) { return !text.empty() && text.front() == '/'; }
bool EndsWithSeparator(const std::string& text) {
  return !text.empty() && (text.back() == '\\' || text.back() == '/');
}
std::string WithSeparator(std::string text) {
  if (!EndsWithSeparator(text)) text += IsHostPath(text) ? '/' : '\\';
  return text;
}

bool Exists(const std::string& dos_name) {
  int16_t count = 0;
  CountMatchingFiles(dos_name, count);
  return count >= 1;
}

// One way of reading WCHOME: the folder text as the run uses it, and the
// folder as a sysop would look for it.
struct HomeReading {
  std::string home;
  std::string shown;
};

bool IsDriveAbsolute(const std::string& text) {
  return text.size() >= 3 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0])) &&
         (text[2] == '\\' || text[2] == '/');
}

std::string WithoutSeparator(std::string folder) {
  while (folder.size() > 3 && EndsWithSeparator(folder)) folder.pop_back();
  return folder;
}

// Where a DOS folder with a drive letter leads through its drive variable.
std::string DosFolderShown(const std::string& home) {
  FileKind kind = FileKind::Missing;
  const bool is_folder = TheFiles().KindAt(DriveFolder(home[0]), kind) == 0 && kind == FileKind::Folder;
  return WithoutSeparator(DosPathOnHost(home, DosSpelling::Host)) + ", drive " + home.substr(0, 2) + " as " +
         DriveVariable(home[0]) + " sets it" + (is_folder ? "" : ", which is not a folder");
}

// WCHOME is a DOS path, through the drive variables. On Windows a folder
// with a drive letter is also the Windows folder it names (the same one
// unless the drive's variable is set), and a UNC path, or one marked \\?\,
// only that.
std::vector<HomeReading> ReadingsOf(const std::string& home) {
  const bool windows = TheEnvironment().Family() == HostFamily::Windows;
  if (windows && IsWindowsHostPath(home)) return {{home, WithoutSeparator(MapDosPath(home).path)}};
  if (!windows || !IsDriveAbsolute(home)) return {{home, home}};
  const std::string host = AsWindowsHostPath(home);
  const std::string windows_folder = WithoutSeparator(MapDosPath(host).path);
  std::string value;
  if (!PathVariable(DriveVariable(home[0]), value) || value.empty()) {
    const bool drive_exists = !TheEnvironment().DriveRoot(static_cast<char>(std::toupper(home[0]))).empty();
    return {{host, windows_folder + (drive_exists ? "" : "; there is no drive " + home.substr(0, 2))}};
  }
  return {{host, "the Windows folder " + windows_folder}, {home, DosFolderShown(home)}};
}

// Whether a reading's MAKEWILD.DAT is the very file of one already found.
bool HoldsTheSameAs(const HomeReading& reading, const std::vector<const HomeReading*>& found) {
  FileIdentity mine;
  const bool known = TheFiles().IdentityAt(MapDosPath(reading.home + kConfigName).path, mine) == 0;
  for (const HomeReading* other : found) {
    FileIdentity theirs;
    if (!known || TheFiles().IdentityAt(MapDosPath(other->home + kConfigName).path, theirs) != 0) continue;
    if (mine == theirs) return true;
  }
  return false;
}

int32_t FloorDiv(int32_t a, int32_t b) {
  int32_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

int16_t VersionOf(const std::string& version_text) {
  const BbsFileVersion* version = VersionOfText(version_text);
  return version ? version->number : 0;
}

int16_t ComputeSecLevelRecordSize(int version, int32_t max_conf, int32_t max_file) {
  const BbsFileVersion* of = VersionNumbered(version);
  if (of && of->seclevel_record_size > 0) return of->seclevel_record_size;
  int32_t qc = FloorDiv(max_conf - 1, 8);
  int32_t rc = FloorDiv(max_conf - 8 * qc, 3);
  int32_t qf = FloorDiv(max_file - 1, 8);
  int32_t rf = FloorDiv(max_file - 8 * qf, 3);
  return static_cast<int16_t>(3 * qc + 3 * qf + rc + rf + 281);
}

Outcome LocateBbs(BbsSession& ctx, BbsSearch search) {
  BbsConfig& config = ctx.Config;
  std::string wchome;
  const bool set = PathVariable("WCHOME", wchome);
  // Set but empty (WCHOME=$TYPO, or only quotes) names no BBS: on the command
  // line that is an error, never a search that may change another one.
  if (set && wchome.empty() && search == BbsSearch::WchomeFinal) {
    return FailedStep("WCHOME is set but empty; unset it or name the BBS folder");
  }
  if (set && !wchome.empty()) {
    const std::string home = WithSeparator(wchome);
    std::vector<HomeReading> readings = ReadingsOf(home);
    std::vector<const HomeReading*> holding;
    for (const HomeReading& reading : readings) {
      if (Exists(reading.home + kConfigName) && !HoldsTheSameAs(reading, holding)) holding.push_back(&reading);
    }
    // Two BBSes behind one name: a nightly event never switches BBS without
    // a word, so the sysop names the one meant.
    if (holding.size() > 1) {
      return FailedStep(HostTextAsCp437("WCHOME is set to '" + wchome + "', which names two BBS folders: " +
                                        holding[0]->shown + " and " + holding[1]->shown + "; write the one to use as " +
                                        kWindowsHostPrefix + "FOLDER"));
    }
    if (holding.size() == 1) {
      config.BbsHome = holding[0]->home;
      config.ConfigPath = holding[0]->home + kConfigName;
      return DoneStep();
    }
    if (search == BbsSearch::WchomeFinal) {
      std::string looked;
      if (readings.size() > 1) {
        looked = " (looked in " + readings[0].shown + " and in " + readings[1].shown + ")";
      } else if (readings.size() == 1 && IsWindowsHostPath(readings[0].home)) {
        looked = " (looked in " + readings[0].shown + ")";
      } else {
        looked = WhereDosPathLeads(home + kConfigName, DosSpelling::Host);
      }
      // The message is kept in code page 437, as the screens draw it.
      return FailedStep(HostTextAsCp437("WCHOME is set to '" + wchome + "', which holds no " + kConfigName + looked));
    }
  }
  const std::string not_located = std::string("Unable to locate ") + kConfigName + " in the DOS path.";

  int16_t drive = 0;
  std::string current;
  CurrentDirectory(drive, current);
  std::string found;
  if (Exists(kConfigName)) {
    found = current;
  } else {
    if (FileResult searched = FindOnPath(kConfigName, found, config.long_path_entries);
        searched.failed()) {
      return FailedStep(not_located, searched);
    }
  }

  if (!IsHostPath(found)) {
    for (char& c : found) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    if (found.size() < 3 || found.compare(1, 2, ":\\") != 0) {
      found = std::string(1, static_cast<char>((drive & 0xFF) + 64)) + ":\\" + found;
    }
    if (found.back() != '\\') found += '\\';
  } else {
    found = WithSeparator(found);
  }
  if (!Exists(found + kConfigName)) return FailedStep(not_located);
  config.BbsHome = found;
  config.ConfigPath = found + kConfigName;
  return DoneStep();
}

bool ConfigCoversItsFields(const BbsConfig& config) {
  const BbsFileVersion* at = VersionNumbered(config.BbsVersion);
  return at && config.ConfigLength >= at->config_max_conf + 1;
}

Outcome ReadBbsConfig(RunState& run, BbsSession& ctx, BbsSearch search) {
  if (Outcome located = LocateBbs(ctx, search); !located.done()) return located;
  BbsConfig& config = ctx.Config;
  // From here on an error's log entry never goes into MAKEWILD.DAT: not even
  // the one that says it cannot be read.
  GuardLog(run, MapDosPath(config.ConfigPath).path, kConfigName);

  RecordBuffer block;
  SetBlockLength(block, kConfigBlockLength);
  uint16_t handle = 0;
  if (FileResult opened = OpenFile(run.Files, config.ConfigPath, FileAccess::ReadOnly, handle, kOtherProgramWaitMs);
      opened.failed()) {
    return FileStep(opened);
  }
  uint16_t count = kConfigBlockLength;
  if (FileResult read = ReadBlock(run.Files, handle, 0, block.data(), count); read.failed()) return FileStep(read);
  if (handle != 0) {
    if (FileResult closed = CloseFile(run.Files, handle); closed.failed()) return FileStep(closed);
  }

  config.ConfigLength = count;
  const std::string version = GetPascalString(block, 1, 5).text;
  config.BbsVersion = VersionOf(version);
  if (config.BbsVersion == 0) return FailedStep("Unsupported MAKEWILD version: " + version);

  const BbsFileVersion& at = *VersionNumbered(config.BbsVersion);
  config.BbsName = GetPascalString(block, at.config_name, at.config_name_length).text;
  config.UserFileDirectory = GetPascalString(block, at.config_user_dir, at.config_folder_length).text;
  config.MaxFile = GetWord(block, at.config_max_file);
  config.MaxConf = GetWord(block, at.config_max_conf);
  if (config.MaxFile > at.config_limit) config.MaxFile = 0;
  if (config.MaxConf > at.config_limit) config.MaxConf = 0;
  config.SecLevelRecordSize = ComputeSecLevelRecordSize(config.BbsVersion, config.MaxConf, config.MaxFile);

  if (config.MaxConf == 0) return FailedStep("Unable to determine maximum conference number.");
  if (config.MaxFile == 0) return FailedStep("Unable to determine maximum file areas number.");
  return DoneStep();
}

}  // namespace tallyman
