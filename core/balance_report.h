// The balance report TALLYMAN.RPT, byte for byte the same from either front
// end: its 11 header lines, one line per matching user, and the closing
// lines.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/console.h"
#include "sys/run_state.h"
#include "sys/text_file.h"

namespace tallyman {

constexpr char kReportFileName[] = "TALLYMAN.RPT";
// The report's name for standard output.
constexpr char kStandardOutputName[] = "-";

// Creates the report (replacing one of that name in any case; "-" is
// standard output) and writes its header in `encoding`; a failure is a
// run-time error.
std::unique_ptr<TextFile> WriteReportHeader(const std::string& file_name, const std::string& bbs_name,
                                            const LocalDateTime& now, TextFile::Encoding encoding);
void WriteReportLine(TextFile& report, const std::string& name, const std::string& level, int32_t account,
                     int32_t netmail);
void CloseReport(TextFile& report);

// The report while a pass writes it: created when the pass begins (after the
// user file is open); each of its run-time errors says "ERROR writing" it.
// To standard output a failed write is no run-time error: it is said as
// the other outputs say theirs ("standard output: broken pipe"), by
// Failed, and nothing more is written.
class ReportWriter {
 public:
  // Standard output gets UTF-8 unless `encoding` says otherwise; a file
  // gets code page 437 with CR LF unless it says UTF-8.
  void Open(const std::string& file_name, const std::string& bbs_name, const LocalDateTime& now,
            std::optional<TextFile::Encoding> encoding = std::nullopt);
  void Write(const std::string& name, const std::string& level, int32_t account, int32_t netmail);
  void Close();
  // Whether a write to standard output failed, with why in words.
  bool Failed(std::string& why) const;

 private:
  template <typename Step>
  void Guarded(Step step);
  std::unique_ptr<TextFile> file_;
  std::string context_;
  bool standard_output_ = false;
  std::string failure_;
};

// A balance in the report's 9-character column.
std::string ReportBalanceColumn(int32_t cents);

}  // namespace tallyman
