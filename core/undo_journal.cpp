// Writing and reading the undo journal.
#include "core/undo_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>

#include "platform/path_map.h"
#include "sys/host_io.h"
#include "sys/run_time_error.h"
#include "sys/text_file.h"

namespace tallyman {
namespace {

constexpr char kFormatLine[] = "TALLYMAN undo journal ";
constexpr int64_t kWritebackStep = 1 << 20;

void AppendEscaped(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  out.push_back('=');
  // Runs of plain bytes go in with one append.
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte > ' ' && byte <= '~' && byte != '%') continue;
    out.append(text, plain_from, i - plain_from);
    out += {'%', kHex[byte >> 4], kHex[byte & 15]};
    plain_from = i + 1;
  }
  out.append(text, plain_from, text.size() - plain_from);
}

std::string Escaped(std::string_view text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

bool Unescaped(const std::string& field, std::string& text) {
  if (field.empty() || field[0] != '=') return false;
  text.clear();
  for (std::size_t i = 1; i < field.size(); ++i) {
    if (field[i] != '%') {
      text.push_back(field[i]);
      continue;
    }
    if (i + 2 >= field.size()) return false;
    unsigned value = 0;
    auto [end, error] = std::from_chars(field.data() + i + 1, field.data() + i + 3, value, 16);
    if (error != std::errc() || end != field.data() + i + 3) return false;
    text.push_back(static_cast<char>(value));
    i += 2;
  }
  return true;
}

template <typename Number>
bool NumberFrom(const std::string& field, Number& value) {
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return error == std::errc() && end == field.data() + field.size();
}

bool FieldFrom(const std::string& word, BalanceField& field) {
  if (word == "account") field = BalanceField::Account;
  else if (word == "netmail") field = BalanceField::Netmail;
  else return false;
  return true;
}

const char* FieldWord(BalanceField field) { return field == BalanceField::Account ? "account" : "netmail"; }

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at <= line.size()) {
    std::size_t blank = line.find(' ', at);
    if (blank == std::string::npos) blank = line.size();
    words.push_back(line.substr(at, blank - at));
    at = blank + 1;
  }
  return words;
}

}  // namespace

const char* OperationWord(OperationKind kind) {
  switch (kind) {
    case OperationKind::Remove: return "remove";
    case OperationKind::Specify: return "set";
    case OperationKind::Increase: return "increase";
    case OperationKind::Decrease: return "decrease";
  }
  return "";
}

UndoJournalWriter::~UndoJournalWriter() {
  if (fd_ >= 0) HostClose(fd_);
}

void UndoJournalWriter::WriteText(const std::string& text) {
  ssize_t n = HostPwrite(fd_, text.data(), text.size(), size_);
  if (n == static_cast<ssize_t>(text.size())) {
    size_ += n;
    return;
  }
  int error = n < 0 ? errno : ENOSPC;
  // Whatever part of it reached the file is taken back.
  if (n > 0) HostFtruncate(fd_, size_);
  throw RunTimeError(RunTimeErrorForErrno(error));
}

void UndoJournalWriter::Create(const std::string& name, const JournalHeader& header) {
  const std::string path = WorkingFilePath(name);
  fd_ = HostOpen(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd_ < 0) throw RunTimeError(RunTimeErrorForOpen(path, errno));
  size_ = 0;
  std::ostringstream text;
  text << kFormatLine << kJournalFormat << "\n"
       << "user-file " << Escaped(header.user_file) << "\n"
       << "record-length " << header.record_length << "\n"
       << "bbs-version " << header.bbs_version << "\n"
       << "operation " << header.operation << " " << FieldWord(header.field) << " " << header.amount << "\n"
       << "time " << header.time << "\n";
  WriteText(text.str());
}

void UndoJournalWriter::AddEntry(int32_t record, BalanceField field, int32_t old_balance, int32_t new_balance,
                                 std::string_view name, std::string_view level) {
  if (entries_.empty()) entry_starts_.clear();
  entry_starts_.push_back(size_ + static_cast<int64_t>(entries_.size()));
  char number[16];
  auto put_number = [&](int32_t value) {
    auto end = std::to_chars(number, number + sizeof number, value).ptr;
    entries_.append(number, end);
  };
  entries_ += "change ";
  put_number(record);
  entries_ += ' ';
  entries_ += FieldWord(field);
  entries_ += ' ';
  put_number(old_balance);
  entries_ += ' ';
  put_number(new_balance);
  entries_ += ' ';
  AppendEscaped(entries_, name);
  entries_ += ' ';
  AppendEscaped(entries_, level);
  entries_ += '\n';
}

void UndoJournalWriter::WriteEntries() {
  if (entries_.empty()) return;
  std::string text;
  text.swap(entries_);
  const int64_t start = size_;
  WriteText(text);
  entries_.swap(text);
  entries_.clear();
  // The disk may take the entries while the pass goes on, a megabyte at a time.
  if (start / kWritebackStep != size_ / kWritebackStep) HostStartWriteback(fd_, 0, size_);
}

void UndoJournalWriter::TakeBack(std::size_t count) {
  if (count == 0 || count > entry_starts_.size()) return;
  int64_t length = entry_starts_[entry_starts_.size() - count];
  if (HostFtruncate(fd_, length) == 0) size_ = length;
  entry_starts_.resize(entry_starts_.size() - count);
}

void UndoJournalWriter::Complete(int64_t changed) {
  WriteText("complete " + std::to_string(changed) + "\n");
  if (!Flush()) throw RunTimeError(RunTimeErrorForErrno(errno));
  int fd = fd_;
  fd_ = -1;
  if (HostClose(fd) != 0) throw RunTimeError(RunTimeErrorForErrno(errno));
}

bool UndoJournalWriter::Flush() { return fd_ < 0 || HostFsync(fd_) == 0; }

bool ReadUndoJournal(const std::string& path, UndoJournal& journal, std::string& problem) {
  int fd = HostOpen(path, O_RDONLY);
  if (fd < 0) {
    problem = "cannot read the journal " + path + ": " + std::string(std::strerror(errno));
    return false;
  }
  std::string bytes;
  char buffer[65536];
  for (int64_t at = 0;;) {
    ssize_t n = HostPread(fd, buffer, sizeof buffer, at);
    if (n < 0) {
      problem = "cannot read the journal " + path + ": " + std::string(std::strerror(errno));
      HostClose(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  HostClose(fd);

  journal = UndoJournal{};
  int line_number = 0;
  auto damaged = [&](const std::string& why) {
    problem = "the journal " + path + " is damaged at line " + std::to_string(line_number) + ": " + why;
    return false;
  };
  std::size_t at = 0;
  const char* const kHeaderKeys[] = {"user-file", "record-length", "bbs-version", "operation", "time"};
  while (at < bytes.size()) {
    ++line_number;
    std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) return damaged("the line is cut short");
    std::string line = bytes.substr(at, end - at);
    at = end + 1;
    std::vector<std::string> words = Words(line);
    if (journal.complete) return damaged("nothing may follow the complete line");
    if (line_number == 1) {
      int format = 0;
      if (line.rfind(kFormatLine, 0) != 0 || !NumberFrom(line.substr(sizeof kFormatLine - 1), format)) {
        return damaged("this is not a TALLYMAN undo journal");
      }
      if (format != kJournalFormat) return damaged("format " + std::to_string(format) + " is not known here");
      continue;
    }
    if (line_number <= 6) {
      const std::string& key = kHeaderKeys[line_number - 2];
      if (words[0] != key) return damaged("the header line " + key + " is missing");
      JournalHeader& h = journal.header;
      bool ok = true;
      if (key == "user-file") ok = words.size() == 2 && Unescaped(words[1], h.user_file);
      if (key == "record-length") ok = words.size() == 2 && NumberFrom(words[1], h.record_length) && h.record_length > 0;
      if (key == "bbs-version") ok = words.size() == 2 && NumberFrom(words[1], h.bbs_version) &&
                                     (h.bbs_version == 3 || h.bbs_version == 4);
      if (key == "operation") {
        ok = words.size() == 4 && FieldFrom(words[2], h.field) && NumberFrom(words[3], h.amount);
        if (ok) h.operation = words[1];
      }
      if (key == "time") h.time = line.substr(5);
      if (!ok) return damaged("the header line " + key + " does not read right");
      continue;
    }
    if (words[0] == "complete") {
      int64_t count = 0;
      if (words.size() != 2 || !NumberFrom(words[1], count)) return damaged("the complete line does not read right");
      if (count != static_cast<int64_t>(journal.entries.size())) {
        return damaged("it says " + std::to_string(count) + " changes but lists " +
                       std::to_string(journal.entries.size()));
      }
      journal.complete = true;
      continue;
    }
    JournalEntry entry;
    if (words[0] != "change" || words.size() != 7 || !NumberFrom(words[1], entry.record) || entry.record < 1 ||
        !FieldFrom(words[2], entry.field) || !NumberFrom(words[3], entry.old_balance) ||
        !NumberFrom(words[4], entry.new_balance) || !Unescaped(words[5], entry.name) ||
        !Unescaped(words[6], entry.level)) {
      return damaged("the entry does not read right");
    }
    journal.entries.push_back(std::move(entry));
  }
  if (line_number < 6) {
    ++line_number;
    return damaged("the header is not complete");
  }
  return true;
}

}  // namespace tallyman
