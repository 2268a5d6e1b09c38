// The balance report TALLYMAN.RPT, byte for byte the same from either front
// end: its 11 header lines, one line per matching user, and the closing
// lines.
#pragma once

#include <memory>
#include <string>

#include "platform/console.h"
#include "sys/text_file.h"

namespace tallyman {

constexpr char kReportFileName[] = "TALLYMAN.RPT";

// Creates the report (replacing one of that name in any case) and writes its
// header; a failure is a run-time error.
std::unique_ptr<TextFile> WriteReportHeader(const std::string& file_name, const std::string& bbs_name,
                                            const LocalDateTime& now);
void WriteReportLine(TextFile& report, const std::string& name, const std::string& level, int32_t account,
                     int32_t netmail);
void CloseReport(TextFile& report);

// A balance in the report's 9-character column.
std::string ReportBalanceColumn(int32_t cents);

}  // namespace tallyman
