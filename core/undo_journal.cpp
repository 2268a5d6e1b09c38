// Writing and reading the undo journal.
#include "core/undo_journal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>
#include <utility>

#include "bbs/file_versions.h"
#include "core/balance_rules.h"
#include "core/journal_history.h"
#include "core/operations.h"
#include "platform/host.h"
#include "platform/interrupts.h"
#include "sys/file_services.h"
#include "sys/error_trap.h"
#include "sys/run_time_error.h"
#include "sys/text_file.h"

namespace tallyman {
namespace {

constexpr char kFormatLine[] = "TALLYMAN undo journal ";
constexpr int kOldestFormat = 1;
// The longest line a journal may hold: a header line with a long path, all
// of it escaped. Anything longer is not a journal.
constexpr std::size_t kLongestLine = 16 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
// What an editor may leave after a file's last line.
constexpr std::string_view kEditorEndOfFile = "\x1A";

// The most bytes a text takes once escaped: "=" and three for each byte.
std::size_t EscapedBound(std::string_view text) { return 1 + 3 * text.size(); }

// Writes a text field at `out` (room for EscapedBound of it): "=", then each
// byte, a blank, "%", a control character or one above "~" as %XX; returns
// the end.
// Which bytes stand for themselves in a text field.
struct PlainBytes {
  bool plain[256] = {};
  constexpr PlainBytes() {
    for (int byte = '!'; byte <= '~'; ++byte) plain[byte] = byte != '%';
  }
};
constexpr PlainBytes kPlainBytes;

char* PutEscaped(char* out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  *out++ = '=';
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (kPlainBytes.plain[byte]) {
      *out++ = c;
      continue;
    }
    out[0] = '%';
    out[1] = kHex[byte >> 4];
    out[2] = kHex[byte & 15];
    out += 3;
  }
  return out;
}

char* PutText(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

void AppendEscaped(std::string& out, std::string_view text) {
  const std::size_t at = out.size();
  out.resize(at + EscapedBound(text));
  out.resize(static_cast<std::size_t>(PutEscaped(out.data() + at, text) - out.data()));
}

std::string Escaped(std::string_view text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

// Whether a text holds a byte below a blank, or DEL: no path does.
bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < ' ' || byte == 0x7F) return true;
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Whether a text field reads right, without making its text.
bool EscapedValid(std::string_view field) {
  if (field.empty() || field[0] != '=') return false;
  for (std::size_t i = 1; i < field.size(); ++i) {
    if (field[i] != '%') continue;
    if (i + 2 >= field.size() || HexDigit(field[i + 1]) < 0 || HexDigit(field[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

bool Unescaped(std::string_view field, std::string& text) {
  if (field.empty() || field[0] != '=') return false;
  // Texts are short: decoded a byte at a time into room made once.
  text.resize(field.size() - 1);
  char* out = text.data();
  for (std::size_t i = 1; i < field.size(); ++i) {
    if (field[i] != '%') {
      *out++ = field[i];
      continue;
    }
    if (i + 2 >= field.size()) return false;
    const int high = HexDigit(field[i + 1]), low = HexDigit(field[i + 2]);
    if (high < 0 || low < 0) return false;
    *out++ = static_cast<char>(high * 16 + low);
    i += 2;
  }
  text.resize(static_cast<std::size_t>(out - text.data()));
  return true;
}

template <typename Number>
bool NumberFrom(std::string_view field, Number& value) {
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return error == std::errc() && end == field.data() + field.size();
}

bool FieldFrom(std::string_view word, BalanceField& field) {
  if (word == "account") field = BalanceField::Account;
  else if (word == "netmail") field = BalanceField::Netmail;
  else return false;
  return true;
}

// An entry line after its "change ", read in one scan: record, field, old
// and new balance, name and level, one blank between each. The texts are
// made only when `texts`, else only checked.
bool ParseChange(std::string_view rest, JournalEntry& entry, bool texts) {
  const char* at = rest.data();
  const char* const end = rest.data() + rest.size();
  auto number = [&](int32_t& value) {
    auto [after, error] = std::from_chars(at, end, value);
    if (error != std::errc() || after == end || *after != ' ') return false;
    at = after + 1;
    return true;
  };
  // Words are short: a plain scan is quicker than a library search.
  auto word = [&]() {
    const char* blank = at;
    while (blank != end && *blank != ' ') ++blank;
    std::string_view w(at, static_cast<std::size_t>(blank - at));
    const bool more = blank != end;
    at = more ? blank + 1 : end;
    return std::make_pair(w, more);
  };
  if (!number(entry.record)) return false;
  auto [field, more] = word();
  if (!more || !FieldFrom(field, entry.field)) return false;
  if (!number(entry.old_balance) || !number(entry.new_balance)) return false;
  auto [name, more_name] = word();
  if (!more_name) return false;
  auto [level, more_level] = word();
  if (more_level) return false;
  if (!texts) return EscapedValid(name) && EscapedValid(level);
  return Unescaped(name, entry.name) && Unescaped(level, entry.level);
}

// The words of a header or closing line (an entry line is read by
// ParseChange in one scan).
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at <= line.size()) {
    std::size_t blank = line.find(' ', at);
    if (blank == std::string::npos) blank = line.size();
    words.emplace_back(line.substr(at, blank - at));
    at = blank + 1;
  }
  return words;
}

}  // namespace

bool EntryFitsRule(const BalanceRule& rule, int32_t old_balance, int32_t new_balance) {
  if (!rule.known) return true;
  auto apply = rule.former_clamps ? FormerNewBalance : NewBalance;
  if (rule.reverse) return apply(rule.kind, new_balance, rule.amount) == old_balance;
  return apply(rule.kind, old_balance, rule.amount) == new_balance;
}

namespace {
constexpr std::string_view kStoppedBySignal = "interrupted by signal ";
}  // namespace

std::string StopForSignal(int signal_number) { return std::string(kStoppedBySignal) + std::to_string(signal_number); }

std::string StopWhyShown(const std::string& why) {
  if (why.rfind(kStoppedBySignal, 0) != 0) return why;
  int signal_number = 0;
  const char* digits = why.data() + kStoppedBySignal.size();
  const auto [end, error] = std::from_chars(digits, why.data() + why.size(), signal_number);
  if (error != std::errc{} || end != why.data() + why.size()) return why;
  return "interrupted by " + InterruptCause(signal_number);
}

std::string NewRunIdentity(const LocalDateTime& t) {
  // The time and the process, and a last part for runs of one process in
  // one second: random for the first, and one more for each after it, so
  // that no two runs of a process share it (a random part alone may repeat).
  static uint16_t next = [] {
    std::random_device random;
    return static_cast<uint16_t>(random() & 0xFFFF);
  }();
  const unsigned last = next++;
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d-%ld-%04x", t.year, t.month, t.day, t.hour, t.minute,
                t.second, TheProcesses().ProcessId(), last);
  return text;
}

// The writer.

UndoJournalWriter::~UndoJournalWriter() {
  if (fd_ >= 0) files_.Close(fd_);
  if (!temp_.empty() && !placed_) files_.Remove(temp_);
}

Outcome UndoJournalWriter::WriteText(std::string_view text) {
  long n = files_.WriteAt(fd_, text.data(), text.size(), size_);
  if (n == static_cast<ssize_t>(text.size())) {
    size_ += n;
    return DoneStep();
  }
  int error = n < 0 ? errno : ENOSPC;
  // Whatever part of it reached the file is taken back.
  if (n > 0) files_.Truncate(fd_, size_);
  return RunTimeErrorStep(RunTimeErrorForErrno(error));
}

Outcome UndoJournalWriter::Begin(const std::string& newest, const JournalHeader& header) {
  newest_ = newest;
  temp_ = HistoryTempPath(newest);
  // A name left by a killed run goes first; the new file is made afresh, so
  // that no link or FIFO of that name is ever opened.
  if (files_.Remove(temp_) != 0 && errno != ENOENT) return RunTimeErrorStep(RunTimeErrorForErrno(errno));
  fd_ = files_.Open(temp_, OpenMode::CreateNew, LastPart::NoLink);
  if (fd_ < 0) {
    const int error = errno;
    temp_.clear();
    return RunTimeErrorStep(RunTimeErrorForOpen(newest, error));
  }
  size_ = 0;
  std::string text = kFormatLine + std::to_string(kJournalFormat) + "\n";
  text += "run " + header.run + "\n";
  text += "user-file " + Escaped(header.user_file) + "\n";
  text += "record-length " + std::to_string(header.record_length) + "\n";
  text += "bbs-version " + std::to_string(header.bbs_version) + "\n";
  text += std::string("operation ") + WordOf(header.operation) + " " + FieldWord(header.field) + " " + std::to_string(header.amount) + "\n";
  text += "levels";
  for (const std::string& level : header.levels) text += " " + Escaped(level);
  text += "\ntime " + header.time + "\n";
  if (header.operation.undo) {
    text += "undoes " + (header.undoes_run.empty() ? std::string("-") : header.undoes_run) + " " +
            WordOf(header.undoes_operation) + " " + std::to_string(header.undoes_amount) + " " + Escaped(header.undoes_path) +
            "\n";
    if (header.rule.known) {
      text += std::string("rule ") + OperationOf(header.rule.kind).word + " " + std::to_string(header.rule.amount) +
              (header.rule.reverse ? " reverse" : " forward") + (header.rule.former_clamps ? " former-clamps\n" : "\n");
    } else {
      text += "rule unknown\n";
    }
    if (!header.finishes_run.empty()) text += "finishes " + header.finishes_run + "\n";
  } else if (!header.finishes_run.empty()) {
    text += "finishes " + header.finishes_run + "\n";
  }
  return WriteText(text);
}

void UndoJournalWriter::Put(std::string_view keyword, int32_t record, std::string_view field, int32_t old_balance,
                            int32_t new_balance, bool both, std::string_view name, std::string_view level) {
  // "KEYWORD RECORD FIELD OLD [NEW] =NAME =LEVEL", written in place: the
  // words, the numbers (eleven characters at most) and the escaped texts.
  constexpr std::size_t kWordsAndNumbers = 64;
  // The buffer grows, and is never filled, only written.
  const std::size_t longest = pending_length_ + kWordsAndNumbers + EscapedBound(name) + EscapedBound(level);
  if (longest > pending_.size()) pending_.resize(std::max(longest, 2 * pending_.size()));
  char* out = pending_.data() + pending_length_;
  auto put_number = [&](int32_t value) { out = std::to_chars(out, out + 11, value).ptr; };
  out = PutText(out, keyword);
  put_number(record);
  *out++ = ' ';
  out = PutText(out, field);
  *out++ = ' ';
  put_number(old_balance);
  *out++ = ' ';
  if (both) {
    put_number(new_balance);
    *out++ = ' ';
  }
  out = PutEscaped(out, name);
  *out++ = ' ';
  out = PutEscaped(out, level);
  *out++ = '\n';
  pending_length_ = static_cast<std::size_t>(out - pending_.data());
}

Outcome UndoJournalWriter::WritePending() {
  const std::string_view text(pending_.data(), pending_length_);
  // Whatever the write does, these lines are no longer pending.
  pending_length_ = 0;
  return text.empty() ? DoneStep() : WriteText(text);
}

std::optional<Outcome> UndoJournalWriter::AddPlan(int32_t record, BalanceField field, int32_t old_balance, int32_t new_balance,
                                std::string_view name, std::string_view level) {
  // Written a chunk at a time, so that the plan takes little memory.
  constexpr std::size_t kPlanChunk = 64 * 1024;
  Put("change ", record, FieldWord(field), old_balance, new_balance, true, name, level);
  ++plan_entries_;
  if (pending_length_ < kPlanChunk) return std::nullopt;
  const int64_t start = size_;
  if (Outcome written = WritePending(); !written.done()) return written;
  // The disk may take the plan while the walk goes on, a megabyte at a
  // time, so that its flush before the first store finds less to do.
  if (start / kWritebackStep != size_ / kWritebackStep) files_.StartWriteback(fd_, 0, size_);
  return std::nullopt;
}

// The whole plan is on the disk before the history moves, and the history's
// folder after it: a journal in place always lists every record its run may
// have stored, whatever a power cut keeps.
Outcome UndoJournalWriter::Place() {
  if (Outcome written = WritePending(); !written.done()) return written;
  plan_end_ = size_;
  if (files_.Sync(fd_) != 0) return RunTimeErrorStep(RunTimeErrorForErrno(errno));
  if (PlaceInHistory(newest_, temp_) != 0) return RunTimeErrorStep(RunTimeErrorForErrno(errno));
  placed_ = true;
  return DoneStep();
}

void UndoJournalWriter::Again(int32_t record, BalanceField field, int32_t old_balance, int32_t new_balance,
                              std::string_view name, std::string_view level) {
  Put("again ", record, FieldWord(field), old_balance, new_balance, true, name, level);
  again_to_flush_ = true;
}

void UndoJournalWriter::Left(int32_t record, BalanceField field, int32_t balance_now, std::string_view name_now,
                             std::string_view level_now) {
  Put("again ", record, std::string("left ") + FieldWord(field), balance_now, 0, false, name_now, level_now);
}

Outcome UndoJournalWriter::WriteAgain() {
  if (Outcome written = WritePending(); !written.done()) return written;
  if (!std::exchange(again_to_flush_, false)) return DoneStep();
  if (files_.Sync(fd_) != 0) return RunTimeErrorStep(RunTimeErrorForErrno(errno));
  return DoneStep();
}

void UndoJournalWriter::MarkTorn(int32_t record) {
  if (fd_ < 0) return;
  // Where this fails the plan stays; the record's bytes say the rest.
  (void)WriteText("torn " + std::to_string(record) + "\n");
}

void UndoJournalWriter::NoteStop(int32_t at_record, const std::string& why) {
  if (fd_ < 0 || !placed_ || completed_) return;
  // Where this fails, the journal without its last line is still whole for its plan.
  if (WriteText("stopped " + std::to_string(plan_entries_) + " at " + std::to_string(at_record) + " " +
                Escaped(why) + "\n").done()) {
    (void)Flush();
  }
}

Outcome UndoJournalWriter::Complete() {
  if (Outcome written = WriteText("complete " + std::to_string(plan_entries_) + "\n"); !written.done()) return written;
  // Every store is on the disk: the complete line stays the last, even when
  // the flush or the close that follow fail.
  completed_ = true;
  if (!Flush()) {
    completion_errno_ = errno;
    return RunTimeErrorStep(RunTimeErrorForErrno(completion_errno_));
  }
  int fd = fd_;
  fd_ = -1;
  if (files_.Close(fd) != 0) {
    completion_errno_ = errno;
    return RunTimeErrorStep(RunTimeErrorForErrno(completion_errno_));
  }
  return DoneStep();
}

bool UndoJournalWriter::Flush() { return fd_ < 0 || files_.Sync(fd_) == 0; }

// The reader.

JournalReader::~JournalReader() {
  if (fd_ >= 0) files_.Close(fd_);
}

std::string JournalReader::Damaged(const std::string& why) const {
  return "the journal " + path_ + " is damaged at line " + std::to_string(line_number_) + ": " + why;
}

// The next line without its line end (a line feed, or the carriage return
// and line feed an editor or a transfer in text mode leaves); false at the
// end of the file. A line without its line feed, or longer than a journal's
// line can be, is `cut`.
bool JournalReader::ReadLine(std::string& line, bool& cut) {
  line.clear();
  cut = false;
  unended_ = false;
  while (true) {
    std::size_t end = buffer_.find('\n', buffer_at_);
    if (end != std::string::npos) {
      line.append(buffer_, buffer_at_, end - buffer_at_);
      buffer_at_ = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > kLongestLine) cut = true;
      ++line_number_;
      return true;
    }
    line.append(buffer_, buffer_at_, std::string::npos);
    buffer_.clear();
    buffer_at_ = 0;
    if (line.size() > kLongestLine) {
      ++line_number_;
      cut = true;
      return true;
    }
    buffer_.resize(kReadChunk);
    long n = files_.ReadAt(fd_, buffer_.data(), kReadChunk, file_at_);
    if (n <= 0) {
      buffer_.clear();
      if (line.empty() && n == 0) return false;
      ++line_number_;
      cut = true;
      unended_ = n == 0;
      return true;
    }
    buffer_.resize(static_cast<std::size_t>(n));
    file_at_ += n;
  }
}

bool JournalReader::Open(const std::string& path, std::string& problem) {
  path_ = path;
  // Not blocking, and only a regular file: a FIFO or a device is refused.
  fd_ = files_.Open(path, OpenMode::ReadNoWait, LastPart::Follow);
  // A folder is refused as the host opens it: Windows opens none.
  if (fd_ < 0 && errno != EISDIR) {
    problem = "cannot read the journal " + path + ": " + HostErrorWords(errno);
    return false;
  }
  FileKind kind = FileKind::Missing;
  if (fd_ < 0 || files_.KindOf(fd_, kind) != 0 || kind != FileKind::Regular) {
    problem = "the journal " + path + " is not a regular file";
    return false;
  }
  summary_ = JournalSummary{};
  JournalHeader& h = summary_.header;
  std::string line;
  bool cut = false;
  auto damaged = [&](const std::string& why) {
    problem = Damaged(why);
    return false;
  };
  if (!ReadLine(line, cut)) return damaged("the header is not complete");
  if (cut || line.rfind(kFormatLine, 0) != 0 || !NumberFrom(line.substr(sizeof kFormatLine - 1), h.format)) {
    return damaged("this is not a TALLYMAN undo journal");
  }
  if (h.format < kOldestFormat || h.format > kJournalFormat) {
    return damaged("format " + std::to_string(h.format) + " is not known here");
  }
  std::vector<std::string> keys = {"user-file", "record-length", "bbs-version", "operation", "time"};
  if (h.format >= 2) keys = {"run", "user-file", "record-length", "bbs-version", "operation", "levels", "time"};
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const std::string& key = keys[k];
    if (!ReadLine(line, cut) || cut) return damaged("the header is not complete");
    std::vector<std::string> words = Words(line);
    if (words[0] != key) return damaged("the header line " + key + " is missing");
    bool ok = true;
    if (key == "run") {
      ok = words.size() == 2 && !words[1].empty();
      if (ok) h.run = words[1];
    }
    if (key == "user-file") {
      ok = words.size() == 2 && Unescaped(words[1], h.user_file);
      if (ok && HasControlCharacter(h.user_file)) return damaged("a path in its header holds a control character");
    }
    if (key == "record-length") ok = words.size() == 2 && NumberFrom(words[1], h.record_length) && h.record_length > 0;
    if (key == "bbs-version") {
      ok = words.size() == 2 && NumberFrom(words[1], h.bbs_version) && VersionNumbered(h.bbs_version) != nullptr;
    }
    if (key == "operation") {
      ok = words.size() == 4 && FieldFrom(words[2], h.field) && NumberFrom(words[3], h.amount) &&
           RunOperationNamed(words[1], h.operation);
      if (ok && !h.operation.undo) h.rule = {true, h.operation.change, h.amount, false, h.format < 2};
    }
    if (key == "levels") {
      for (std::size_t w = 1; ok && w < words.size(); ++w) {
        std::string level;
        ok = Unescaped(words[w], level);
        h.levels.push_back(level);
      }
    }
    if (key == "time") h.time = line.size() > 5 ? line.substr(5) : std::string{};
    if (!ok) return damaged("the header line " + key + " does not read right");
  }
  header_lines_ = static_cast<int>(keys.size()) + 1;
  if (h.format >= 2 && h.operation.undo) {
    if (!ReadLine(line, cut) || cut) return damaged("the header is not complete");
    std::vector<std::string> words = Words(line);
    if (words[0] != "undoes" || words.size() != 5 || !RunOperationNamed(words[2], h.undoes_operation) ||
        !NumberFrom(words[3], h.undoes_amount) || !Unescaped(words[4], h.undoes_path)) {
      return damaged("the header line undoes does not read right");
    }
    h.undoes_run = words[1] == "-" ? std::string{} : words[1];
    if (HasControlCharacter(h.undoes_path)) return damaged("a path in its header holds a control character");
    ++header_lines_;
  }
  entries_at_ = file_at_ - static_cast<int64_t>(buffer_.size() - buffer_at_);
  // An undo's rule line comes before its entries: its checks never depend
  // on a line the journal could leave out.
  if (h.format >= 2 && h.operation.undo) {
    if (!ReadLine(line, cut) || cut) return damaged("the header is not complete");
    std::vector<std::string> words = Words(line);
    if (words[0] != "rule") return damaged("the header line rule is missing");
    const OperationInfo* kind = nullptr;
    if (words.size() == 2 && words[1] == "unknown") {
      h.rule.known = false;
    } else if ((words.size() != 4 && (words.size() != 5 || words[4] != "former-clamps")) ||
               !(kind = OperationNamed(words[1])) || !NumberFrom(words[2], h.rule.amount) ||
               (words[3] != "forward" && words[3] != "reverse")) {
      return damaged("the header line rule does not read right");
    } else {
      h.rule.known = true;
      h.rule.kind = kind->kind;
      h.rule.reverse = words[3] == "reverse";
      h.rule.former_clamps = words.size() == 5;
    }
    ++header_lines_;
    entries_at_ = file_at_ - static_cast<int64_t>(buffer_.size() - buffer_at_);
    // A finishing undo names the stopped undo it finishes; any other line
    // is read again as the first entry.
    if (h.format >= 3 && ReadLine(line, cut) && !cut && line.rfind("finishes ", 0) == 0) {
      std::vector<std::string> finishes = Words(line);
      if (finishes.size() != 2 || finishes[1].empty()) return damaged("the header line finishes does not read right");
      h.finishes_run = finishes[1];
      ++header_lines_;
      entries_at_ = file_at_ - static_cast<int64_t>(buffer_.size() - buffer_at_);
    }
  }
  // A run that finishes a stopped change names it after its time (format 4).
  if (h.format >= 4 && !h.operation.undo) {
    const int64_t before = entries_at_;
    if (ReadLine(line, cut) && !cut && line.rfind("finishes ", 0) == 0) {
      std::vector<std::string> finishes = Words(line);
      if (finishes.size() != 2 || finishes[1].empty()) return damaged("the header line finishes does not read right");
      h.finishes_run = finishes[1];
      ++header_lines_;
      entries_at_ = file_at_ - static_cast<int64_t>(buffer_.size() - buffer_at_);
    } else {
      entries_at_ = before;
    }
  }
  if (HasControlCharacter(h.user_file) || HasControlCharacter(h.undoes_path)) {
    return damaged("a path in its header holds a control character");
  }
  Rewind();
  return true;
}

bool JournalReader::OpenPlan(const std::string& path, std::string& problem) {
  if (!Open(path, problem)) return false;
  JournalHeader& h = summary_.header;
  if (h.format < 3 || !h.operation.undo) {
    problem = "the journal " + path + " holds no plan of the run it undoes";
    return false;
  }
  h.run = h.undoes_run;
  h.operation = h.undoes_operation;
  h.amount = h.undoes_amount;
  h.rule.reverse = !h.rule.reverse;
  h.undoes_run.clear();
  h.undoes_operation = {};
  h.undoes_path.clear();
  h.undoes_amount = 0;
  h.finishes_run.clear();
  h.time.clear();
  plan_view_ = true;
  Rewind();
  return true;
}

bool JournalReader::OpenOwnPlan(const std::string& path, int64_t plan_end, std::string& problem) {
  if (!Open(path, problem)) return false;
  own_plan_ = true;
  end_at_ = plan_end;
  Rewind();
  return true;
}

void JournalReader::Rewind() {
  buffer_.clear();
  buffer_at_ = 0;
  file_at_ = entries_at_;
  line_number_ = header_lines_;
  ended_ = false;
  reading_ = JournalSummary{};
  reading_.header = summary_.header;
  last_plan_record_ = 0;
  last_again_record_ = 0;
  again_begun_ = false;
  reading_again_.clear();
  overlay_at_ = 0;
  either_balance_ = summary_.header.operation.undo && summary_.header.format < 2 && !plan_view_;
}

// The next line as a view: into the read buffer when it lies whole there,
// else gathered (across chunks) into a scratch string.
bool JournalReader::NextLine(std::string_view& line, bool& cut) {
  std::size_t end = buffer_.find('\n', buffer_at_);
  if (end == std::string::npos) {
    if (!ReadLine(scratch_, cut)) return false;
    line = scratch_;
    return true;
  }
  line = std::string_view(buffer_).substr(buffer_at_, end - buffer_at_);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  buffer_at_ = end + 1;
  cut = line.size() > kLongestLine;
  unended_ = false;
  ++line_number_;
  return true;
}

JournalReader::Step JournalReader::Next(JournalEntry& entry, std::string& problem) {
  return Read(entry, problem, true);
}

JournalReader::Step JournalReader::Read(JournalEntry& entry, std::string& problem, bool texts) {
  if (ended_) return Step::End;
  std::string_view line;
  bool cut = false;
  auto damaged = [&](const std::string& why) {
    problem = Damaged(why);
    return Step::Damaged;
  };
  const bool format4 = summary_.header.format >= 4;
  auto end = [&]() {
    ended_ = true;
    if (reading_.stopped_at >= 0) reading_.last_record = std::min(reading_.last_record, reading_.stopped_at);
    summary_ = reading_;
    if (format4 && !plan_view_ && !own_plan_) {
      overlay_ = std::move(reading_again_);
      reading_again_.clear();
      overlay_known_ = true;
    }
    return Step::End;
  };
  while (true) {
    if (own_plan_ && file_at_ - static_cast<int64_t>(buffer_.size() - buffer_at_) >= end_at_) return end();
    if (!NextLine(line, cut)) return end();
    if (line.find('\0') != std::string_view::npos) {
      // A power cut keeps pages of what was written after the last flush
      // in any mix, and a page it lost reads as zeros: the journal ends at
      // the first, as a kill's cut line ends it. Nothing after it was
      // flushed, so no store relied on it.
      reading_.cut = true;
      return end();
    }
    if (cut && unended_ && line.size() <= kLongestLine) {
      // The file's last line has no line end: an editor's end-of-file mark
      // (Ctrl+Z) is no line at all, anything else is what a kill leaves.
      reading_.cut = line != kEditorEndOfFile;
      return end();
    }
    if (cut && line.size() > kLongestLine) {
      return damaged("the line is longer than a journal's line may be (" + std::to_string(kLongestLine) + " bytes)");
    }
    if (cut) return damaged("the line is cut short");
    if (reading_.complete || reading_.stopped) {
      return damaged(std::string("nothing may follow the ") + (reading_.complete ? "complete" : "stopped") + " line");
    }
    constexpr std::string_view kPlan = "plan ";
    if (line.substr(0, kPlan.size()) == kPlan && summary_.header.format == 3) {
      // A format 3 undo's copy of the entries it undoes, before its own.
      if ((!summary_.header.operation.undo && !plan_view_) || (!plan_view_ && reading_.entries > 0)) {
        return damaged("a plan line may come only before an undo's entries");
      }
      if (!ParseChange(line.substr(kPlan.size()), entry, texts) || entry.record < 1 ||
          entry.record <= last_plan_record_) {
        return damaged("the plan line does not read right");
      }
      if (entry.field != summary_.header.field) return damaged("the plan line is of the other balance");
      BalanceRule undone = summary_.header.rule;
      if (!plan_view_) undone.reverse = !undone.reverse;
      if (!EntryFitsRule(undone, entry.old_balance, entry.new_balance)) {
        return damaged("its balances cannot come from the operation and amount of the run it undoes");
      }
      last_plan_record_ = entry.record;
      ++reading_.plan_entries;
      if (!plan_view_) continue;
      reading_.last_record = entry.record;
      ++reading_.entries;
      return Step::Entry;
    }
    if (plan_view_ && !format4) {
      // The plan ends where the undo's own lines begin.
      return end();
    }
    constexpr std::string_view kChange = "change ";
    if (line.substr(0, kChange.size()) == kChange) {
      if (reading_.torn_record != 0 && !format4) return damaged("no entry may follow a torn one");
      if (again_begun_) return damaged("the plan's change lines come before every other line after the header");
      if (!ParseChange(line.substr(kChange.size()), entry, texts) || entry.record < 1) {
        return damaged("the entry does not read right");
      }
      if (entry.record <= reading_.last_record) {
        return damaged(entry.record == reading_.last_record ? "record " + std::to_string(entry.record) + " is listed twice"
                                                            : "the entries are not in record order");
      }
      if (entry.field != summary_.header.field && !either_balance_) return damaged("the entry is of the other balance");
      // Seen as the run it undoes, an undo's plan is checked by its own rule.
      BalanceRule rule = summary_.header.rule;
      if (plan_view_) rule.reverse = !rule.reverse;
      if (!EntryFitsRule(rule, entry.old_balance, entry.new_balance)) {
        return damaged("its balances cannot come from the journal's operation and amount");
      }
      reading_.last_record = entry.record;
      ++reading_.entries;
      reading_.listed_moved += int64_t{entry.new_balance} - entry.old_balance;
      if (format4 && summary_.header.operation.undo) ++reading_.plan_entries;
      if (plan_view_) {
        // The undo's plan the other way round is the run it undoes.
        std::swap(entry.old_balance, entry.new_balance);
        return Step::Entry;
      }
      if (!format4 || !overlay_known_ || own_plan_) return Step::Entry;
      // The plan as its again lines and its stop line leave it; the stop
      // line of a run it finishes may reach further.
      const int32_t reach = own_changes_ ? summary_.stopped_at : std::max(summary_.stopped_at, reach_);
      if (!whole_plan_ && summary_.stopped_at >= 0 && entry.record > reach) continue;
      if (overlay_at_ < overlay_.size() && overlay_[overlay_at_].entry.record < entry.record) {
        return damaged("an again line names record " + std::to_string(overlay_[overlay_at_].entry.record) +
                       ", which the plan does not list");
      }
      if (overlay_at_ < overlay_.size() && overlay_[overlay_at_].entry.record == entry.record) {
        const AgainLine& again = overlay_[overlay_at_++];
        if (again.left) {
          // A run that finishes another leaves alone what it finds already
          // as the chain leaves it: no change of its own, but a record of
          // the chain all the same.
          const bool of_the_chain = !summary_.header.finishes_run.empty() &&
                                    again.entry.old_balance == entry.new_balance && again.entry.name == entry.name &&
                                    again.entry.level == entry.level;
          if (!of_the_chain || own_changes_) continue;
          return Step::Entry;
        }
        const int32_t planned_old = entry.old_balance;
        entry = again.entry;
        entry.planned_old = planned_old;
      }
      return Step::Entry;
    }
    if (plan_view_) return end();  // the undo's own lines after its plan
    constexpr std::string_view kAgain = "again ";
    if (format4 && line.substr(0, kAgain.size()) == kAgain) {
      again_begun_ = true;
      const std::vector<std::string> words = Words(line);
      AgainLine again;
      JournalEntry& e = again.entry;
      bool ok = false;
      if (words.size() == 7 && words[2] == "left") {
        again.left = true;
        ok = NumberFrom(words[1], e.record) && FieldFrom(words[3], e.field) && NumberFrom(words[4], e.old_balance) &&
             Unescaped(words[5], e.name) && Unescaped(words[6], e.level);
        e.new_balance = e.old_balance;
      } else if (words.size() == 7) {
        ok = ParseChange(line.substr(kAgain.size()), e, true) &&
             EntryFitsRule(summary_.header.rule, e.old_balance, e.new_balance);
      }
      if (!ok || e.field != summary_.header.field) return damaged("the again line does not read right");
      if (e.record <= last_again_record_ || e.record > reading_.last_record || e.record < 1) {
        return damaged("the again lines are not in record order within the plan");
      }
      last_again_record_ = e.record;
      ++reading_.again;
      if (again.left) ++reading_.left;
      if (!overlay_known_) reading_again_.push_back(std::move(again));
      continue;
    }
    const std::vector<std::string> words = Words(line);
    if (words[0] == "complete") {
      int64_t listed = 0;
      if (words.size() != 2 || !NumberFrom(words[1], listed)) return damaged("the complete line does not read right");
      if (listed != reading_.entries) {
        return damaged("it says " + std::to_string(listed) + " changes but lists " + std::to_string(reading_.entries));
      }
      reading_.complete = true;
      continue;
    }
    if (words[0] == "stopped") {
      int64_t listed = 0;
      bool ok = false;
      if (format4) {
        ok = words.size() == 5 && NumberFrom(words[1], listed) && words[2] == "at" &&
             NumberFrom(words[3], reading_.stopped_at) && reading_.stopped_at >= 0 &&
             Unescaped(words[4], reading_.stopped_why);
      } else {
        ok = words.size() == 3 && NumberFrom(words[1], listed) && Unescaped(words[2], reading_.stopped_why);
      }
      if (!ok) return damaged("the stopped line does not read right");
      if (listed != reading_.entries) {
        return damaged("it says " + std::to_string(listed) + " changes but lists " + std::to_string(reading_.entries));
      }
      reading_.stopped = true;
      continue;
    }
    if (words[0] == "torn") {
      int32_t record = 0;
      const bool named = words.size() == 2 && NumberFrom(words[1], record) && record >= 1 && reading_.torn_record == 0;
      if (!named || (format4 ? record > reading_.last_record : record != reading_.last_record)) {
        return damaged("the torn line does not name an entry");
      }
      again_begun_ = true;
      reading_.torn_record = record;
      continue;
    }
    return damaged("the entry does not read right");
  }
}

bool JournalReader::ReadChanges(JournalChanges& changes, std::string& problem) {
  changes = {summary_.entries, summary_.listed_moved};
  if (summary_.header.format < 4 || (summary_.again == 0 && summary_.stopped_at < 0)) return true;
  changes = {};
  // Only what the run changed itself: the records of a chain it found
  // already changed are passed over, told apart by their names.
  own_changes_ = true;
  const bool texts = !summary_.header.finishes_run.empty();
  Rewind();
  JournalEntry entry;
  while (true) {
    Step step = Read(entry, problem, texts);
    if (step == Step::Damaged || step == Step::End) {
      own_changes_ = false;
      return step == Step::End;
    }
    ++changes.records;
    changes.moved += int64_t{entry.new_balance} - entry.old_balance;
  }
}

bool JournalReader::ReadToEnd(std::string& problem) {
  JournalEntry entry;
  while (true) {
    Step step = Read(entry, problem, false);
    if (step == Step::End) return true;
    if (step == Step::Damaged) return false;
  }
}

}  // namespace tallyman
