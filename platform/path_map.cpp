// DOS path texts resolved against the host's folders.
#include "platform/path_map.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "platform/cp437.h"
#include "platform/host.h"

namespace tallyman {
namespace {

// Walks a DOS path text from a starting folder down to a host path, matching each name against
// what the host's folder holds. MapDosPath picks the start (the host's root, a drive's folder or
// the working directory), and DriveFolder finds a drive's folder from its variable or the host's
// default. CurrentDriveAndDirectory goes the other way, from the working directory back to a
// drive. DosPathOnHost and WhereDosPathLeads use the mapping to describe paths that may not exist.
// Nothing is kept between calls: variables and folders are asked for again each time.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter because std::tolower is undefined for a negative char, which a byte from
    // 0x80 up is where char is signed.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool Exists(const std::string& path) { return TheFiles().NameExists(path); }

bool IsFolder(const std::string& path) {
  FileKind kind = FileKind::Missing;
  return TheFiles().KindAt(path, kind) == 0 && kind == FileKind::Folder;
}

// Empty names are dropped, so doubled, leading and trailing separators add nothing: "\WC\\DATA\"
// gives WC and DATA.
std::vector<std::string> SplitNames(std::string_view text) {
  std::vector<std::string> names;
  std::string current;
  for (char c : text) {
    if (IsSeparator(c)) {
      if (!current.empty()) names.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) names.push_back(current);
  return names;
}

std::string WorkingDirectory() {
  std::string path;
  // A failed query yields the root, so callers that cut the leading slash with substr(1) still
  // have one to cut.
  return TheFiles().CurrentFolder(path) == 0 ? path : "/";
}

// Stops at one character so that the root stays "/", while "/dos//" becomes "/dos".
// CurrentDriveAndDirectory depends on this when it looks for a slash right after the folder's
// text.
std::string Normalise(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool OnWindows() { return TheEnvironment().Family() == HostFamily::Windows; }

bool HasDriveLetter(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]));
}

// The entry of `folder` for a name of a DOS path: by its bytes as they are
// (an emulator may have made it so), then, for a name with a letter beyond
// ASCII, by the host's spelling of it read as code page 437.
std::string FindDosName(const std::string& folder, const std::string& name) {
  std::string entry = FindEntryIgnoringCase(folder, name);
  if (!entry.empty()) return entry;
  const bool beyond_ascii =
      std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  return beyond_ascii ? FindEntryIgnoringCase(folder, Cp437ToUtf8(name)) : std::string{};
}

}  // namespace

std::string FindEntryIgnoringCase(const std::string& folder, const std::string& name) {
  if (name == "." || name == "..") return name;
  // An exact match is answered without listing the folder, and wins over entries that differ only
  // in case.
  if (Exists(Join(folder.empty() ? "." : folder, name))) return name;
  std::vector<std::string> names;
  if (TheFiles().ListFolder(folder.empty() ? "." : folder, names) != 0) return {};
  std::string best;
  for (const std::string& candidate : names) {
    // Keeping the lowest spelling makes the result independent of the listing's order: for
    // "readme", README wins over Readme because 'E' sorts before 'e'.
    if (EqualIgnoringCase(candidate, name) && (best.empty() || candidate < best)) best = candidate;
  }
  return best;
}

bool PathVariable(const std::string& name, std::string& value) {
  if (!TheEnvironment().Environment(name, value)) return false;
  if (OnWindows()) value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
  return true;
}

std::string DriveVariable(char drive_letter) {
  return std::string("TALLYMAN_DRIVE_") + static_cast<char>(std::toupper(static_cast<unsigned char>(drive_letter)));
}

bool IsWindowsHostPath(std::string_view text) {
  return OnWindows() && text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1]);
}

std::string AsWindowsHostPath(const std::string& folder) {
  if (IsWindowsHostPath(folder)) return folder;
  return std::string(kWindowsHostPrefix) + folder;
}

std::string DriveFolder(char drive_letter) {
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive_letter)));
  if (letter < 'A' || letter > 'Z') return {};
  // A variable set to nothing counts as unset, so the host's default root for the letter applies.
  if (std::string value; PathVariable(DriveVariable(letter), value) && !value.empty()) {
    return Normalise(TheEnvironment().FolderName(value));
  }
  return TheEnvironment().DriveRoot(letter);
}

// Tries all 26 letters and keeps the drive with the longest folder above the working directory.
// With C: at / and D: at /srv/dos, the directory /srv/dos/bbs gives drive 4 and "bbs", since
// length 8 beats 1. On equal lengths the earlier letter stays.
CurrentLocation CurrentDriveAndDirectory() {
  std::string cwd = WorkingDirectory();
  CurrentLocation best;
  std::size_t best_length = 0;
  bool found = false;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string folder = DriveFolder(letter);
    if (folder.empty()) continue;
    // The slash test after the prefix keeps /dos from claiming /dosbox. The root needs its own
    // case, because its slash is already part of the folder text.
    bool under = folder == "/" || cwd == folder || (cwd.size() > folder.size() && cwd.compare(0, folder.size(), folder) == 0 &&
                                                    cwd[folder.size()] == '/');
    if (under && (!found || folder.size() > best_length)) {
      found = true;
      best_length = folder.size();
      best.drive = letter - 'A' + 1;
      // When the working directory is the drive's folder itself, size + 1 lies past the end and
      // substr would throw; std::min turns that into an empty directory.
      best.directory = folder == "/" ? cwd.substr(1) : cwd.substr(std::min(cwd.size(), folder.size() + 1));
    }
  }
  best.host = cwd;
  // No drive holds the working directory: it is reported under C: with its whole host path, so
  // /home/bbs becomes "home\bbs", and mapped tells callers so.
  if (!found) {
    best.drive = 3;
    best.directory = cwd.substr(1);
    best.mapped = false;
  }
  std::replace(best.directory.begin(), best.directory.end(), '/', '\\');
  return best;
}

HostPath MapDosPath(std::string_view dos_path) {
  HostPath result;
  // A Windows folder as written (a UNC path, or one marked with \\?\\):
  // no drive variable applies, and Windows itself ignores case.
  if (IsWindowsHostPath(dos_path)) {
    std::string_view host = dos_path;
    const std::string_view prefix = kWindowsHostPrefix;
    // The marker is dropped only before a drive letter, so "\\?\C:\WC" goes on as "C:\WC" while
    // other marked forms keep it.
    if (host.size() > prefix.size() && host.substr(0, prefix.size()) == prefix && HasDriveLetter(host.substr(prefix.size()))) {
      host.remove_prefix(prefix.size());
    }
    result.path = TheEnvironment().NativePath(TheEnvironment().FolderName(std::string(host)));
    return result;
  }
  std::string base;
  std::string_view rest = dos_path;
  // Only a forward slash means the host's root; a leading backslash is the root of the current
  // drive, handled below.
  if (!rest.empty() && rest.front() == '/') {
    base = "/";
  } else if (HasDriveLetter(rest)) {
    base = DriveFolder(rest[0]);
    if (base.empty()) {
      result.dos_error = 3;
      return result;
    }
    rest.remove_prefix(2);
    CurrentLocation here = CurrentDriveAndDirectory();
    // "C:FOO" has no separator after the colon, so it starts at the working directory if C: is the
    // current drive. For another drive it starts at that drive's folder, as no directory is
    // remembered per drive.
    if ((rest.empty() || !IsSeparator(rest.front())) &&
        std::toupper(static_cast<unsigned char>(dos_path[0])) - 'A' + 1 == here.drive) {
      base = WorkingDirectory();
    }
  } else if (!rest.empty() && IsSeparator(rest.front())) {
    CurrentLocation here = CurrentDriveAndDirectory();
    base = DriveFolder(static_cast<char>('A' + here.drive - 1));
    if (base.empty()) base = "/";
  } else {
    base = WorkingDirectory();
  }

  std::vector<std::string> names = SplitNames(rest);
  std::string path = base;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name == ".") continue;
    if (name == "..") {
      // Going up from a top-level folder, or from the root itself, ends at "/", so the path never
      // becomes empty.
      auto slash = path.find_last_of('/');
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
      continue;
    }
    std::string entry = FindDosName(path, name);
    bool last = i + 1 == names.size();
    if (entry.empty()) {
      if (!last) {
        result.dos_error = 3;
        return result;
      }
      // A missing last name is kept as written and is no error, so a path can name a file yet to
      // be created; a missing folder before it gives error 3.
      entry = name;
    } else if (!last && !IsFolder(Join(path, entry))) {
      result.dos_error = 3;
      return result;
    }
    path = Join(path, entry);
  }
  result.path = TheEnvironment().NativePath(path);
  return result;
}

std::string DosPathOnHost(const std::string& dos_path, DosSpelling spelling) {
  if (!HasDriveLetter(dos_path)) return {};
  const std::string folder = DriveFolder(dos_path[0]);
  if (folder.empty()) return {};
  // As far as the host has it: a folder missing on the way leaves MapDosPath
  // nothing to say, and the rest of the names follow the drive's folder.
  if (std::string mapped = MapDosPath(dos_path).path; !mapped.empty()) return mapped;
  std::string rest = dos_path.substr(2);
  if (spelling == DosSpelling::Cp437) rest = Cp437ToUtf8(rest);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  // "C:FOO" gets the slash it lacks. The base loses its trailing ones below, so a root of "/" plus
  // "/FOO" does not double it.
  if (rest.empty() || rest.front() != '/') rest.insert(0, "/");
  std::string base = folder;
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  return TheEnvironment().NativePath(base + rest);
}

std::string WhereDosPathLeads(const std::string& dos_path, DosSpelling spelling) {
  if (!HasDriveLetter(dos_path)) return {};
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(dos_path[0])));
  const std::string variable = DriveVariable(letter);
  const std::string drive = std::string(1, letter) + ":";
  const std::string folder = DriveFolder(letter);
  if (folder.empty()) {
    return " (there is no drive " + drive + "; set " + variable + " to the folder your emulator mounts as " + drive + ")";
  }
  std::string value;
  // DriveFolder does not say whether its answer came from the variable or the default, so the
  // variable is read again to choose the message.
  const bool set = PathVariable(variable, value) && !value.empty();
  const std::string looked = DosPathOnHost(dos_path, spelling);
  const std::string shown = TheEnvironment().NativePath(folder);
  if (!set) {
    return " (looked for " + looked + "; drive " + drive + " is " + shown + ", set " + variable +
           " to the folder your emulator mounts as " + drive + ")";
  }
  return " (looked for " + looked + "; drive " + drive + " is " + shown + " by " + variable +
         (IsFolder(folder) ? std::string(")") : ", which is not a folder)");
}

std::string FolderOf(const std::string& path) {
  const std::size_t cut = path.find_last_of(OnWindows() ? "/\\" : "/");
  if (cut == std::string::npos) return {};
  // A separator in first place is kept, so "/file" gives "/" and not the empty text that stands
  // for the current folder.
  return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

std::string WorkingFilePath(const std::string& name) {
  std::string entry = FindEntryIgnoringCase(".", name);
  return entry.empty() ? name : entry;
}

bool MatchesDosWildcard(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern.front() == '*') {
    // The star takes zero characters first, then one more each time, up to the whole name: "*.DAT"
    // fits "users.dat" once five are skipped and ".dat" is left.
    for (std::size_t skip = 0; skip <= name.size(); ++skip) {
      if (MatchesDosWildcard(pattern.substr(1), name.substr(skip))) return true;
    }
    return false;
  }
  if (name.empty()) return false;
  if (pattern.front() != '?' &&
      std::tolower(static_cast<unsigned char>(pattern.front())) != std::tolower(static_cast<unsigned char>(name.front()))) {
    return false;
  }
  return MatchesDosWildcard(pattern.substr(1), name.substr(1));
}

}  // namespace tallyman
