// The undo journal TALLYMAN.UND: writing it as a change runs (its header,
// one entry a changed record, written before that record is, and the last
// line once the run is complete) and reading it back for an undo. Putting
// the old balances back is core/undo.h.
//
// The format is text, one item a line, fields separated by one blank:
//   TALLYMAN undo journal 1
//   user-file =/srv/dos/c/WC/ALLUSERS.DAT
//   record-length 1024
//   bbs-version 4
//   operation increase account 600
//   time 2026-12-22 18:40:07
//   change 17 account 500 1100 =ALICE%20SMITH =SYSOP
//   complete 1
// Texts start with "=" and keep every byte outside "!" to "~", and "%", as
// %HH. The first line names the format's version; a journal without its
// "complete" line is the journal of an interrupted or failed run, exact for
// every record that run changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/bbs_session.h"
#include "sys/run_state.h"

namespace tallyman {

constexpr char kJournalFileName[] = "TALLYMAN.UND";
constexpr int kJournalFormat = 1;

struct JournalHeader {
  std::string user_file;  // the host path of the user file changed
  int32_t record_length = 0;
  int16_t bbs_version = 0;
  std::string operation;  // remove, set, increase, decrease or undo
  BalanceField field = BalanceField::Account;
  int32_t amount = 0;
  std::string time;  // local, yyyy-mm-dd hh:mm:ss
};

struct JournalEntry {
  int32_t record = 0;
  BalanceField field = BalanceField::Account;
  int32_t old_balance = 0, new_balance = 0;
  std::string name, level;
};

const char* OperationWord(OperationKind kind);

// The journal of a run, written through the file seam. Every failure is
// raised as the run-time error that means the same, after taking back
// whatever part of the failed write reached the file.
class UndoJournalWriter {
 public:
  UndoJournalWriter() = default;
  ~UndoJournalWriter();
  UndoJournalWriter(const UndoJournalWriter&) = delete;
  UndoJournalWriter& operator=(const UndoJournalWriter&) = delete;

  // Creates the journal (replacing one of that name, in any case) with its header.
  void Create(const std::string& name, const JournalHeader& header);
  // Adds an entry to those the next WriteEntries writes.
  void AddEntry(int32_t record, BalanceField field, int32_t old_balance, int32_t new_balance, std::string_view name,
                std::string_view level);
  // Writes the entries added in one write, before their records are written.
  void WriteEntries();
  // Takes back the last `count` entries written: their records were not.
  void TakeBack(std::size_t count);
  // The last line, then the journal to the disk.
  void Complete(int64_t changed);
  // Flushes what is written to the disk; false when that failed.
  bool Flush();
  bool is_open() const { return fd_ >= 0; }

 private:
  void WriteText(const std::string& text);
  int fd_ = -1;
  int64_t size_ = 0;
  std::string entries_;                // added, not yet written
  std::vector<int64_t> entry_starts_;  // of the entries of the last write, from the file's start
};

struct UndoJournal {
  JournalHeader header;
  std::vector<JournalEntry> entries;
  bool complete = false;
};

// Reads a journal. False with the problem in words (the line at fault, for
// a damaged or truncated one) when it cannot be used.
bool ReadUndoJournal(const std::string& path, UndoJournal& journal, std::string& problem);

}  // namespace tallyman
