// The balance report TALLYMAN.RPT: its 11 header lines, one line per
// matching user, and the closing lines.
#pragma once

#include <memory>
#include <string>

#include "ui/program_context.h"
#include "sys/text_file.h"

namespace tallyman {

std::unique_ptr<TextFile> WriteReportHeader(ProgramContext& ctx);
void WriteReportLine(ProgramContext& ctx, TextFile& report, const std::string& name, const std::string& level);
void CloseReport(TextFile& report);

// A balance in the report's 9-character column.
std::string ReportBalanceColumn(int32_t cents);

}  // namespace tallyman
