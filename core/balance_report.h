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
// standard output) and writes its header in `encoding`; a failure is kept
// in the file (TextFile::failure).
std::unique_ptr<TextFile> WriteReportHeader(const std::string& file_name, const std::string& bbs_name,
                                            const LocalDateTime& now, TextFile::Encoding encoding);
void WriteReportLine(TextFile& report, const std::string& name, const std::string& level, int32_t account,
                     int32_t netmail);
// The report's last lines, and its close: its first failure, 0 for none.
[[nodiscard]] int16_t CloseReport(TextFile& report);

// The report while a pass writes it: created when the pass begins (after the
// user file is open). Its first failure is kept and nothing more is
// written: a run-time error that says "ERROR writing" it; or, to standard
// output, a failed write said as the other outputs say theirs ("standard
// output: broken pipe").
class ReportWriter {
 public:
  // Standard output gets UTF-8 unless `encoding` says otherwise; a file
  // gets code page 437 with CR LF unless it says UTF-8.
  void Open(const std::string& file_name, const std::string& bbs_name, const LocalDateTime& now,
            std::optional<TextFile::Encoding> encoding = std::nullopt);
  void Write(const std::string& name, const std::string& level, int32_t account, int32_t netmail);
  // The last lines written and the report closed: how it ended.
  [[nodiscard]] Outcome Close();
  // Done while nothing failed; else the failure kept.
  const Outcome& Ended() const { return ended_; }

 private:
  // Keeps a failure (a run-time error number; 0 for none) unless one is kept.
  void Keep(int16_t failure);
  std::unique_ptr<TextFile> file_;
  std::string context_;
  bool standard_output_ = false;
  Outcome ended_;
};

// A balance in the report's 9-character column.
std::string ReportBalanceColumn(int32_t cents);

}  // namespace tallyman
