// Output streams, CSV fields, the progress counter and the confirmation.
#include "cli/cli_output.h"

#include <cctype>
#include <cerrno>
#include <optional>

#include "platform/cp437.h"
#include "platform/host.h"
#include "platform/interrupts.h"
#include "sys/file_services.h"
#include "sys/text_file.h"

namespace tallyman {

// Text with none of these four characters comes back unquoted, so an empty field stays empty.
// Otherwise the whole field is wrapped and each inner quote doubled: a"b,c becomes "a""b,c".
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

const std::vector<FormatInfo>& AllFormats() {
  // FormatName and FormatOfName both search this table, so an OutputFormat without a row here
  // would get an empty name and could not be chosen by name.
  static const std::vector<FormatInfo> kFormats = {
      {OutputFormat::Text, "text", "text"},
      {OutputFormat::Csv, "csv", "csv"},
      {OutputFormat::Json, "json", "json (one object a line)"},
      {OutputFormat::Html, "html", "an html page"},
  };
  return kFormats;
}

const std::vector<OutputFormat>& DataFormats() {
  static const std::vector<OutputFormat> kData = {OutputFormat::Text, OutputFormat::Csv, OutputFormat::Json};
  return kData;
}

const std::vector<OutputFormat>& ReportFormats() {
  static const std::vector<OutputFormat> kReport = {OutputFormat::Text, OutputFormat::Csv, OutputFormat::Json,
                                                    OutputFormat::Html};
  return kReport;
}

const char* FormatName(OutputFormat format) {
  for (const FormatInfo& info : AllFormats()) {
    if (info.format == format) return info.name;
  }
  return "";
}

std::optional<OutputFormat> FormatOfName(std::string_view name) {
  for (const FormatInfo& info : AllFormats()) {
    if (name == info.name) return info.format;
  }
  return std::nullopt;
}

std::string FormatSynopsis(const std::vector<OutputFormat>& formats) {
  std::string names;
  for (OutputFormat format : formats) names += (names.empty() ? "" : "|") + std::string(FormatName(format));
  return "[--format=" + names + "]";
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line.push_back(',');
    line += CsvField(fields[i]);
  }
  // A bare line feed, because DataOutput::Write puts the carriage return in where the file needs
  // one; adding it here as well would double it.
  line.push_back('\n');
  return line;
}


std::optional<std::string> ArgumentAsCp437(std::string_view argument) {
  std::optional<std::u32string> points = DecodeUtf8(argument);
  // Bytes that are not valid UTF-8 are passed on unchanged. Valid text is checked character by
  // character before it is converted: é has a code-page-437 byte and passes, the euro sign has
  // none and gives nullopt.
  if (!points) return std::string(argument);
  for (char32_t cp : *points) {
    if (cp >= 0x80 && !UnicodeToCp437(cp)) return std::nullopt;
  }
  return HostTextAsCp437(argument);
}

namespace {

// What the output collects before it writes.
constexpr std::size_t kOutputBlock = 4096;
// What a spreadsheet takes for "this text is UTF-8".
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace

// The result of Finish is lost here, so a caller that must report a failed write calls Finish
// itself first. The second call then finds nothing pending and no handle, and does nothing.
DataOutput::~DataOutput() { Finish(); }

DataOutput::FileForm FileFormOf(OutputFormat format) {
  switch (format) {
    case OutputFormat::Text: return DataOutput::FileForm::Text;
    case OutputFormat::Csv: return DataOutput::FileForm::Spreadsheet;
    case OutputFormat::Json:
    case OutputFormat::Html: return DataOutput::FileForm::AsWritten;
  }
  return DataOutput::FileForm::AsWritten;
}

bool DataOutput::OpenFile(const std::string& path, FileForm form) {
  int handle = TheFiles().Open(path, OpenMode::CreateOrTruncate, LastPart::Follow);
  // Nothing has been set yet, so after a failed open the output still goes to standard output
  // under that name.
  if (handle < 0) return false;
  handle_ = handle;
  name_ = path;
  if (form != FileForm::AsWritten && TheEnvironment().Family() == HostFamily::Windows) {
    crlf_ = true;
    // This replaces whatever is pending, so the file must be opened before the first Write. The
    // mark goes out ahead of the first text, or alone from Finish when no text follows.
    if (form == FileForm::Spreadsheet) pending_ = kUtf8ByteOrderMark;
  }
  return true;
}

void DataOutput::Write(std::string_view text) {
  if (error_ != 0) return;
  if (crlf_) {
    for (char c : text) {
      if (c == '\n') pending_.push_back('\r');
      pending_.push_back(c);
    }
  } else {
    pending_.append(text);
  }
  if (pending_.size() >= kOutputBlock) WritePending();
}

void DataOutput::WritePending() {
  if (pending_.empty() || error_ != 0) return;
  // Standard output is looked up only when there is something to write; with no output at all,
  // Finish has no handle to close.
  if (handle_ < 0) handle_ = TheConsole().StandardOutput();
  errno = 0;
  long n = handle_ < 0 ? -1 : TheFiles().Write(handle_, pending_.data(), pending_.size());
  // A short write counts as a failure too: 1,000 bytes taken of 4,096 is kept as ENOSPC, as is an
  // error that left errno at zero.
  if (n != static_cast<long>(pending_.size())) error_ = n < 0 && errno != 0 ? errno : ENOSPC;
  pending_.clear();
}

bool DataOutput::Finish() {
  WritePending();
  if (handle_ >= 0) {
    // Closing can be where a delayed write error first shows, so its result counts, but it does
    // not replace an earlier error.
    if (TheFiles().Close(handle_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
    handle_ = -1;
  }
  return error_ == 0;
}

std::string DataOutput::FailureText() const { return name_ + ": " + HostErrorWords(error_); }

void Say(const std::string& text) {
  TheConsole().WriteError(text + "\n");
}

ProgressLine::ProgressLine() : enabled_(TheConsole().ErrorIsTerminal()) {}

void ProgressLine::Begin(int64_t total) {
  total_ = total;
  // The interval is counted from here, so a pass that ends within 100 ms draws no counter.
  last_ms_ = TheClock().MonotonicMs();
}

void ProgressLine::Update(int64_t done) {
  if (!enabled_) return;
  const int64_t now = TheClock().MonotonicMs();
  if (now - last_ms_ < kProgressEveryMs) return;
  last_ms_ = now;
  // The fraction is dropped: 1,000 of 2,433 shows 41%. A total of zero shows 100 instead of
  // dividing by zero.
  int percent = total_ > 0 ? static_cast<int>(done * 100 / total_) : 100;
  TheConsole().WriteError("\rtallyman: " + std::to_string(done) + " of " + std::to_string(total_) + " records read (" +
                       std::to_string(percent) + "%)");
  shown_ = true;
}

void ProgressLine::Erase() {
  // Without this check, blanks would be written even when standard error is not a terminal.
  if (!shown_) return;
  TheConsole().WriteError("\r" + std::string(kProgressWidth, ' ') + "\r");
  shown_ = false;
}

namespace {

// The end of input as a key: Ctrl+D on POSIX terminals, Ctrl+Z on Windows
// (with or without Enter after it).
constexpr char kCtrlD = 4, kCtrlZ = 26, kEscape = 27, kBackspace = 8, kDelete = 127;
// The longest answer kept; what is typed past it is not.
constexpr std::size_t kLongestAnswer = 16;

// What an answer line says, its blanks around it left out: go on, stop,
// or neither (ask again).
std::optional<bool> Decided(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  while (!line.empty() && line.front() == ' ') line.erase(0, 1);
  // The cast is needed because tolower is undefined for negative values, which a plain char above
  // 127 can be.
  for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (line.empty() || line == "y" || line == "yes") return true;
  if (line == "n" || line == "no") return false;
  return std::nullopt;
}

}  // namespace

bool CanAsk() { return TheConsole().InputAndErrorAreTerminals(); }

Answer AskToProceed(const std::string& question) {
  HostConsole& host = TheConsole();
  host.WriteError(question);
  host.RawKeys();
  // Each way out that sets no answer, such as the end of input, a failed read or Esc, therefore
  // refuses.
  Answer answer = Answer::Refuse;
  std::string line;
  while (true) {
    char key = 0;
    int n = host.ReadKey(key);
    if (n < 0 && errno == EINTR) {
      // A signal that left no pending interrupt only cut the read short, so the key is read again.
      if (PendingInterrupt() != 0) {
        answer = Answer::Interrupted;
        break;
      }
      continue;
    }
    if (n <= 0 || key == kCtrlD || key == kCtrlZ) break;  // the end of input
    // Once something is typed, Esc falls through to the printable test below and is ignored.
    if (key == kEscape && line.empty()) break;
    if (key == '\r' || key == '\n') {
      const std::optional<bool> decided = Decided(line);
      if (decided) {
        answer = *decided ? Answer::Proceed : Answer::Refuse;
        break;
      }
      // Neither yes nor no: the question again, on a line of its own.
      line.clear();
      host.WriteError("\n" + question);
      continue;
    }
    if ((key == kBackspace || key == kDelete) && !line.empty()) {
      line.pop_back();
      host.WriteError("\b \b");
      continue;
    }
    const unsigned char byte = static_cast<unsigned char>(key);
    // Keys past the limit are neither kept nor echoed, so the screen matches the line and each
    // backspace removes the character it shows.
    if (byte >= ' ' && byte != kDelete && line.size() < kLongestAnswer) {
      line.push_back(key);
      host.WriteError(std::string(1, key));
    }
  }
  // Every break from the loop arrives here, so the terminal does not stay in raw mode; a new early
  // return would have to restore it too.
  host.RestoreKeys();
  // A key alone (Enter, Esc, the end of input) is shown as the answer it
  // was taken for; a typed answer ends its line.
  host.WriteError(!line.empty() ? "\n" : answer == Answer::Proceed ? "Y\n" : "N\n");
  return answer;
}

}  // namespace tallyman
