// The history of undo journals: the newest journal FILE, the thirty before
// it as FILE.1 (the one before) to FILE.30 (a month of nightly runs), the lock file FILE.lock that lets
// one run at a time write the history, FILE.new, the name a run's journal
// has until its first entries are on the disk, and FILE.old, the name the
// oldest journal has while a shift drops it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sys/run_state.h"

namespace tallyman {

constexpr int kKeptJournals = 30;
// How long a run waits for another run that holds the history.
constexpr int kHistoryLockWaitMs = 10'000;

// The newest journal of the history beside the user file at `user_file`
// (a host path): TALLYMAN.UND in its folder, in the letter case it has
// there; the name alone when that folder is the current one.
std::string HistoryBesideUserFile(const std::string& user_file);
// Whether two paths name the same folder, by its identity on the disk.
bool SameFolder(const std::string& a, const std::string& b);
// The folder a history's journals are in.
std::string HistoryFolder(const std::string& newest);
// Whether a run may keep the history of `newest`: its lock file can be
// opened (made when it is missing) and a file made in its folder. 0, or the
// errno that says why not.
int HistoryCanBeKept(const std::string& newest);
// "cannot keep the undo journal beside the user file: FOLDER: WORDS".
std::string CannotKeepBesideText(const std::string& newest, int error);
// "cannot keep the undo journal FILE in its folder: FOLDER: WORDS", for a journal named.
std::string CannotKeepText(const std::string& newest, int error);

// Journal `number` of the history whose newest journal is `newest`: 0 is
// `newest` itself.
std::string HistoryMember(const std::string& newest, int number);
// FILE.lock, FILE.new and FILE.old of the history whose newest is FILE.
std::string HistoryLockPath(const std::string& newest);
std::string HistoryTempPath(const std::string& newest);
std::string HistoryDroppedPath(const std::string& newest);
// FILE.with: an undo of runs as one writes their journal there while it
// holds the history; one a killed run left goes with the next run that
// holds it.
std::string HistoryMergedPath(const std::string& newest);
// Every name the history may use: its journals, the lock file, the
// temporary name and the dropped one.
std::vector<std::string> HistoryFiles(const std::string& newest);
// The numbers of the journals the history holds now, newest first (gaps
// after a kill are allowed).
std::vector<int> KeptJournals(const std::string& newest);

// The first of `guarded` that one of `files` is (the same file, by its
// identity on the disk, through any link), or -1.
int SameFileAs(const std::vector<std::string>& files, const std::vector<std::string>& guarded);

// The lock on a history's lock file, held until it is released or goes.
class HistoryLock {
 public:
  HistoryLock() = default;
  ~HistoryLock();
  HistoryLock(const HistoryLock&) = delete;
  HistoryLock& operator=(const HistoryLock&) = delete;

  // Takes the lock, waiting up to wait_ms while another run holds it;
  // `waiting` is called once when a wait begins. Done once it is held; a
  // file error "locked by another program" (289) when another run held it
  // all that time; cancelled by a signal during the wait; or a failure that
  // says the problem in words (a lock file that cannot be opened or is not
  // a regular file), in UTF-8 as its path is: the caller's message says it.
  [[nodiscard]] Outcome Take(const std::string& newest, int wait_ms, const std::function<void()>& waiting);
  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Shifts the journals newer than the history's first gap one place older
// and renames `journal` to FILE, then flushes the folder's names to the
// disk; when there is no gap, FILE.30 is renamed aside first and removed
// last, once `journal` is in place. 0, or -1 with errno after a rename or
// the flush failed, every rename it made moved back. A shift
// cut short by a kill leaves a gap in the numbers, which the next shift
// fills: it loses no journal but the one it drops.
int PlaceInHistory(const std::string& newest, const std::string& journal);

}  // namespace tallyman
