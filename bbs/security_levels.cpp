// Loading SECLEVEL.DAT (opened for reading only) into the level table.
#include "bbs/security_levels.h"

#include "platform/host.h"
#include "sys/error_trap.h"
#include "sys/run_time_error.h"
#include "sys/sort.h"
#include "sys/text_file.h"

namespace tallyman {

// Fills the level table from SECLEVEL.DAT, or reports a file whose size contradicts the computed
// record length. ReadSecurityLevels makes that size test before it clears the table, so a mismatch
// leaves the earlier table as it was. Names are read in file order, sorted, and only then given
// their marks and tags, which keeps entries and tags in step by index.
Outcome SecLevelSizeReport(RunState& run, BbsSession& ctx, int64_t actual_size) {
  const BbsConfig& config = ctx.Config;
  LocalDateTime now = TheClock().LocalNow();
  const std::vector<std::string> lines = {
      "TALLYMAN version " + ctx.VersionText + " ERROR:",
      "Date: " + FormatDate(now) + " at " + FormatTime(now),
      "",
      "MisCalculated SecLevel Record Size:",
      "MaxConf = " + NumberText(config.MaxConf) + " , MaxFile = " + NumberText(config.MaxFile) + " ",
      "Calculated: " + NumberText(config.SecLevelRecordSize) + " ",
      "Actual file size: " + NumberText(static_cast<long>(actual_size)) + " ",
      "",
      "Please send this file, together with your SECLEVEL.DAT and MAKEWILD.DAT,",
      "to the TALLYMAN maintainers as a new report on the project's issue tracker,",
      "saying which version of the BBS software wrote them.",
  };
  // With no log to write to, the same lines go to the front end, and the run still ends as
  // SizeDiagnostic.
  if (const std::string why = WhyLogNotWritten(run); !why.empty()) {
    run.front_end->ShowLogNotWritten(run, run.ErrorLogName + " not written: " + why, lines);
    return Outcome::Of(Outcome::End::SizeDiagnostic);
  }
  TextFile log(run.ErrorLogName, TextFile::Mode::Replace, LastPart::NoLink);
  for (const std::string& line : lines) log.WriteLine(line);
  if (const int16_t failed = log.Close(); failed != 0) return RunTimeErrorStep(failed, "ERROR reading SECLEVEL.DAT");
  return Outcome::Of(Outcome::End::SizeDiagnostic);
}

namespace {

Outcome ReadSecurityLevels(RunState& run, BbsSession& ctx) {
  const BbsConfig& config = ctx.Config;
  SecurityLevelTable& table = ctx.Levels;
  std::string path = config.BbsHome + "SECLEVEL.DAT";
  int record_size = config.SecLevelRecordSize;

  uint16_t handle = 0;
  // Read only: the program never writes this file, and a read-only copy is fine.
  if (FileResult opened = OpenFile(run.Files, path, FileAccess::ReadOnly, handle, kOtherProgramWaitMs);
      opened.failed()) {
    return FileStep(opened);
  }
  int64_t size = 0;
  if (FileResult sized = GetFileSize(run.Files, handle, size); sized.failed()) return FileStep(sized);
  // The zero test must come first, since it guards the division. With 592-byte records, 1,184
  // bytes pass as two records, while 1,200 leave 16 over and bring the report.
  if (record_size <= 0 || size % record_size != 0) return SecLevelSizeReport(run, ctx, size);

  table = SecurityLevelTable{};
  RecordBuffer record;
  for (int i = 0; i < kMaxSecurityLevels; ++i) {
    // Refilled with spaces for each record, so a short read cannot leave bytes of the previous
    // level behind.
    SetBlockLength(record, static_cast<std::size_t>(record_size));
    uint16_t count = static_cast<uint16_t>(record_size);
    if (FileResult read = ReadBlock(run.Files, handle, static_cast<int64_t>(i) * record_size, record.data(), count);
        read.failed()) {
      return FileStep(read);
    }
    // ReadBlock leaves the bytes it got in count. A record may be up to five bytes short: of 592,
    // 587 still count and 586 end the loop.
    if (count < record_size - 5) break;
    // Four spaces hold the place of the mark, so the name starts at column 5, where the sort looks
    // for it.
    table.entries.push_back("    " + PadOrCut(GetPascalString(record, 1, 10).text, 10));
  }
  // An empty file gives -1, the same as a table not yet loaded.
  table.last_index = static_cast<int16_t>(table.entries.size()) - 1;
  SortStrings(table.entries, table.last_index, 5, 10);
  // The mark is as wide as the spaces it replaces, so the name stays at column 5.
  for (std::string& entry : table.entries) entry.replace(0, 4, "( )-");
  table.tags.assign(table.entries.size(), false);

  return handle != 0 ? FileStep(CloseFile(run.Files, handle)) : DoneStep();
}

}  // namespace

Outcome LoadSecurityLevels(RunState& run, BbsSession& ctx) {
  Outcome end;
  InContext("ERROR reading SECLEVEL.DAT", [&] { end = ReadSecurityLevels(run, ctx); });
  return end;
}

}  // namespace tallyman
