// What the command line writes: data to standard output (or a file) in text,
// csv or json, messages and the progress counter to standard error, and the
// one question it may ask on a terminal. Text from the BBS files is code
// page 437 and leaves as UTF-8.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/balance_pass.h"

namespace tallyman {

// The formats the commands write, in one table: each with its name and
// what it is; which commands take it is the command's list of them.
enum class OutputFormat { Text, Csv, Json, Html };
struct FormatInfo {
  OutputFormat format;
  const char* name;
  const char* what;
};
const std::vector<FormatInfo>& AllFormats();
// The formats most commands take (text, csv, json), and the report's (html too).
const std::vector<OutputFormat>& DataFormats();
const std::vector<OutputFormat>& ReportFormats();
// The name of a format: "csv".
const char* FormatName(OutputFormat format);
// The format a name gives; nullopt for a name no format has.
std::optional<OutputFormat> FormatOfName(std::string_view name);
// The synopsis of a --format taking `formats`: "[--format=text|csv|json]".
std::string FormatSynopsis(const std::vector<OutputFormat>& formats);

// One CSV field, quoted as RFC 4180 asks when it holds a comma, a quote or
// a line break.
std::string CsvField(std::string_view text);
// A CSV line of the fields, ended by a line feed.
std::string CsvLine(const std::vector<std::string>& fields);


// A command-line argument (UTF-8, or bytes as they are when not UTF-8) as
// code page 437; nullopt when a character has no code-page-437 byte.
std::optional<std::string> ArgumentAsCp437(std::string_view argument);

// Where data goes: standard output, or a file the command names. A write
// that fails is kept: nothing more is written, and the run says the failure
// once it sees it, naming the output ("standard output: broken pipe").
class DataOutput {
 public:
  DataOutput() = default;
  ~DataOutput();
  DataOutput(const DataOutput&) = delete;
  DataOutput& operator=(const DataOutput&) = delete;
  // How a file's text is laid out: lines for people (CRLF line ends on
  // Windows, as Notepad reads them), lines for a spreadsheet (on Windows
  // also a UTF-8 byte-order mark first, as its spreadsheets read it), or
  // data as it is written (json, html).
  enum class FileForm { Text, Spreadsheet, AsWritten };
  // Opens `path` for writing in place of standard output; false with errno set.
  bool OpenFile(const std::string& path, FileForm form);
  // Collects the text and writes it a block at a time.
  void Write(std::string_view text);
  // Flushes; false when anything written was lost.
  bool Finish();
  bool failed() const { return error_ != 0; }
  // What failed, in words: "balances.csv: disk full".
  std::string FailureText() const;
  // What a failure names: the file, or "standard output".
  const std::string& name() const { return name_; }

 private:
  void WritePending();
  std::string name_ = "standard output";
  int handle_ = -1;  // standard output until a file is opened
  std::string pending_;
  bool crlf_ = false;  // each line feed is written as CR LF
  int error_ = 0;  // the errno of the first failure
};

// How a file of a format is laid out: text as lines for people, csv for a
// spreadsheet, json and html as written.
DataOutput::FileForm FileFormOf(OutputFormat format);

// A message line on standard error.
void Say(const std::string& text);

// The one-line counter of records read, on standard error when it is a
// terminal: redrawn at most 10 times a second and erased at the end.
class ProgressLine {
 public:
  ProgressLine();
  void Begin(int64_t total);
  void Update(int64_t done);
  void Erase();

 private:
  bool enabled_ = false;
  bool shown_ = false;
  int64_t total_ = 0;
  int64_t last_ms_ = 0;
  static constexpr int64_t kProgressEveryMs = 100;
  static constexpr std::size_t kProgressWidth = 60;  // what Erase blanks
};

enum class Answer { Proceed, Refuse, Interrupted };
// Asks on standard error and reads the answer as a line, echoed: an empty
// line, y or yes (any case) goes on; n, no, the end of input, or Esc as the
// line's first key refuses; anything else asks again.
Answer AskToProceed(const std::string& question);

// Whether standard input and standard error are both terminals.
bool CanAsk();

}  // namespace tallyman
