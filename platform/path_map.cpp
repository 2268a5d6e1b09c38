// DOS path texts resolved against the host's folders.
#include "platform/path_map.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "platform/host.h"

namespace tallyman {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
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
  return TheFiles().CurrentFolder(path) == 0 ? path : "/";
}

std::string Normalise(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::string FindEntryIgnoringCase(const std::string& folder, const std::string& name) {
  if (name == "." || name == "..") return name;
  if (Exists(Join(folder.empty() ? "." : folder, name))) return name;
  std::vector<std::string> names;
  if (TheFiles().ListFolder(folder.empty() ? "." : folder, names) != 0) return {};
  std::string best;
  for (const std::string& candidate : names) {
    if (EqualIgnoringCase(candidate, name) && (best.empty() || candidate < best)) best = candidate;
  }
  return best;
}

std::string DriveFolder(char drive_letter) {
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive_letter)));
  if (letter < 'A' || letter > 'Z') return {};
  std::string variable = std::string("TALLYMAN_DRIVE_") + letter;
  if (std::string value; TheEnvironment().Environment(variable, value) && !value.empty()) {
    return Normalise(TheEnvironment().FolderName(value));
  }
  return TheEnvironment().DriveRoot(letter);
}

CurrentLocation CurrentDriveAndDirectory() {
  std::string cwd = WorkingDirectory();
  CurrentLocation best;
  std::size_t best_length = 0;
  bool found = false;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string folder = DriveFolder(letter);
    if (folder.empty()) continue;
    bool under = folder == "/" || cwd == folder || (cwd.size() > folder.size() && cwd.compare(0, folder.size(), folder) == 0 &&
                                                    cwd[folder.size()] == '/');
    if (under && (!found || folder.size() > best_length)) {
      found = true;
      best_length = folder.size();
      best.drive = letter - 'A' + 1;
      best.directory = folder == "/" ? cwd.substr(1) : cwd.substr(std::min(cwd.size(), folder.size() + 1));
    }
  }
  best.host = cwd;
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
  std::string base;
  std::string_view rest = dos_path;
  if (!rest.empty() && rest.front() == '/') {
    base = "/";
  } else if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    base = DriveFolder(rest[0]);
    if (base.empty()) {
      result.dos_error = 3;
      return result;
    }
    rest.remove_prefix(2);
    CurrentLocation here = CurrentDriveAndDirectory();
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
      auto slash = path.find_last_of('/');
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
      continue;
    }
    std::string entry = FindEntryIgnoringCase(path, name);
    bool last = i + 1 == names.size();
    if (entry.empty()) {
      if (!last) {
        result.dos_error = 3;
        return result;
      }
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

std::string WorkingFilePath(const std::string& name) {
  std::string entry = FindEntryIgnoringCase(".", name);
  return entry.empty() ? name : entry;
}

bool MatchesDosWildcard(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern.front() == '*') {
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
