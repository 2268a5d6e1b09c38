// DOS path texts to host paths: drive letters through TALLYMAN_DRIVE_X (C:
// is / when unset), host paths beginning with / (on Windows also \\server
// and \\?\C:\), both separators, names matched regardless of ASCII case
// (the exact spelling first) and, for code page 437 letters, by their bytes
// and then by the host's spelling; the path variables read (quotes off on
// Windows); the current drive and directory seen from the working
// directory; and the folder a host path names its file in.
#pragma once

#include <string>
#include <string_view>

namespace tallyman {

struct HostPath {
  std::string path;  // in the host's own form (NativePath)
  // 0, or the DOS error for a path that cannot lead anywhere: 3 (path not
  // found) for a drive that does not exist or a missing folder on the way.
  int dos_error = 0;
};

HostPath MapDosPath(std::string_view dos_path);

// Marks a Windows folder written with a drive letter as the host's, so that
// no drive variable applies to it: "\\?\C:\WC".
constexpr char kWindowsHostPrefix[] = "\\\\?\\";
// Whether a path text names a Windows folder as the host does (Windows only:
// "\\server\share", "\\?\C:\WC").
bool IsWindowsHostPath(std::string_view text);
// A Windows folder ("C:\WC" or "\\server\share") in the form above.
std::string AsWindowsHostPath(const std::string& folder);

// A variable that holds a path (WCHOME, TALLYMAN_DRIVE_X); on Windows
// without the quotes a batch file's `set X="C:\My BBS"` keeps, as for PATH
// (no Windows name holds one). False when it is not set.
bool PathVariable(const std::string& name, std::string& value);
// The variable that says where a drive is: "TALLYMAN_DRIVE_C".
std::string DriveVariable(char drive_letter);
// How a DOS path text spells its letters beyond ASCII: as the host does (a
// variable, an argument), or in code page 437 (what the BBS files hold).
enum class DosSpelling { Host, Cp437 };
// Where a DOS path with a drive letter leads on the host, there or not: the
// mapped path, else the drive's folder and the rest of the names; empty
// without a drive letter or a drive.
std::string DosPathOnHost(const std::string& dos_path, DosSpelling spelling);
// For a DOS path with a drive letter, where the host looked and what the
// drive is, so that a sysop sees which variable to set: " (looked for
// /WC/ALLUSERS.DAT; drive C: is /, set TALLYMAN_DRIVE_C to the folder your
// emulator mounts as C:)". Empty for a path without a drive letter.
std::string WhereDosPathLeads(const std::string& dos_path, DosSpelling spelling);

// The host folder of a drive letter, empty when the drive does not exist.
std::string DriveFolder(char drive_letter);

struct CurrentLocation {
  int drive = 3;          // 1 = A:, 3 = C:
  std::string directory;  // without drive or leading backslash, "\" between names
  // False for a working directory under no mapped folder: it keeps its host
  // path, whatever the drive variables say.
  bool mapped = true;
  std::string host;  // the working directory as the host names it
};
CurrentLocation CurrentDriveAndDirectory();

// The entry of `folder` equal to `name` regardless of ASCII case: the exact
// spelling when it exists, otherwise the first such entry in byte order;
// empty when there is none.
std::string FindEntryIgnoringCase(const std::string& folder, const std::string& name);

// The folder a host path names its file in: "" for the current one.
std::string FolderOf(const std::string& path);

// The host path for a file the program creates in the working directory: an
// existing entry of that name in any case, otherwise the name as given.
std::string WorkingFilePath(const std::string& name);

bool MatchesDosWildcard(std::string_view pattern, std::string_view name);

}  // namespace tallyman
