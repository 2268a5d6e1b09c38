// tallyman history [JOURNAL] [--format=text|csv|json]
// Lists the kept journals of JOURNAL's history (by default the one beside
// the BBS's user file),
// newest first: number, time, run id, operation, field and amount, levels,
// records changed and the money they moved, state, and for an undo the run
// it undoes. A damaged journal is one row that says so.
#include <nlohmann/json.hpp>

#include "cli/change_listing.h"
#include "cli/cli_session.h"
#include "cli/commands.h"
#include "core/balance_rules.h"
#include "core/journal_history.h"
#include "core/undo_journal.h"
#include "platform/cp437.h"
#include "platform/path_map.h"
#include "sys/error_trap.h"
#include "sys/text_format.h"

namespace tallyman {
namespace {

// Reads each kept journal of a history into a row, then writes the rows out in the chosen format.
// ReadRow turns a failed read into the row's state text instead of an error, so one damaged
// journal does not stop the listing. RunHistoryCommand gathers all the rows before it writes any,
// because TextLine searches the whole list to give another run its number. IsUndo, AmountOf and
// LevelsOf supply cells that the formats share.
struct HistoryRow {
  int number = 0;
  bool readable = false;  // the header could be read
  JournalSummary summary;
  JournalChanges changes;  // what the run changed, when it is read whole
  std::string state;
};

// Reads in three steps, each needing the one before: Open for the header, ReadToEnd for the
// summary, ReadChanges for the totals. How far it gets decides how much of the row is filled.
HistoryRow ReadRow(const std::string& path, int number) {
  HistoryRow row;
  row.number = number;
  JournalReader journal;
  std::string problem;
  if (!journal.Open(path, problem)) {
    row.state = "damaged: " + problem;
    return row;
  }
  row.readable = true;
  if (!journal.ReadToEnd(problem) || !journal.ReadChanges(row.changes, problem)) {
    // The header was read before the damage was met, so it is kept: the row can still show its
    // time, run and operation. The rest of the summary stays at its defaults.
    row.summary.header = journal.summary().header;
    row.state = "damaged: " + problem;
    return row;
  }
  row.summary = journal.summary();
  const JournalSummary& s = row.summary;
  // The first state that holds wins, so a complete journal is never called stopped or cut. A stop
  // with stopped_at 12 reads "stopped at record 12: " and the reason; a negative stopped_at means
  // no record is known, and the number of entries is given instead.
  if (s.complete) {
    row.state = "complete";
  } else if (s.stopped && s.stopped_at >= 0) {
    // Its plan lists every record it may have written; none after this one was.
    row.state = "stopped at record " + std::to_string(s.stopped_at) + ": " + StopWhyShown(s.stopped_why);
  } else if (s.stopped) {
    row.state = "stopped after " + std::to_string(s.entries) + (s.entries == 1 ? " record: " : " records: ") + StopWhyShown(s.stopped_why);
  } else if (s.cut) {
    row.state = "cut after " + std::to_string(s.entries) + (s.entries == 1 ? " entry" : " entries");
  } else {
    row.state = "not complete: its run was stopped";
  }
  // Record 0 stands for none torn. The note is added to whichever state was chosen above,
  // "complete" included.
  if (s.torn_record != 0) row.state += "; record " + std::to_string(s.torn_record) + " may be torn";
  return row;
}

bool IsUndo(const HistoryRow& row) { return row.readable && row.summary.header.operation.undo; }

// Empty for an unreadable row and for an operation that takes no amount; TextLine then leaves the
// amount out, and csv and json carry an empty text.
std::string AmountOf(const HistoryRow& row) {
  if (!row.readable || !row.summary.header.operation.TakesAmount()) return {};
  return PlainDecimal(row.summary.header.amount);
}

std::string LevelsOf(const HistoryRow& row) {
  std::string levels;
  for (const std::string& level : row.summary.header.levels) {
    levels += (levels.empty() ? "" : ", ") + Cp437ToUtf8(level);
  }
  return levels;
}

// The rows are passed along with the row so that a run id can be followed by its number in this
// listing.
std::string TextLine(const HistoryRow& row, const std::vector<HistoryRow>& rows) {
  char number[8];
  std::snprintf(number, sizeof number, "%2d", row.number);
  // Without a header there is nothing more to show than the number and the damage.
  if (!row.readable) return std::string(number) + "  " + row.state + "\n";
  const JournalHeader& h = row.summary.header;
  std::string line = std::string(number) + "  " + h.time + "  run " + (h.run.empty() ? std::string("-") : h.run) +
                     "  " + WordOf(h.operation) + " " + FieldWord(h.field);
  if (!AmountOf(row).empty()) line += " " + AmountOf(row);
  if (!h.levels.empty()) line += "  levels " + LevelsOf(row);
  const int64_t records = row.changes.records;
  line += "  " + GroupedCount(records) + " record" + (records == 1 ? "" : "s") + " changed, " +
          SignedMoney(row.changes.moved) + " in all";
  line += "  " + row.state;
  // A run, and its number where the history still holds it.
  auto run_named = [&](const std::string& run) {
    // A run id found on row 3 becomes "ID (number 3)"; one whose journal is no longer kept stays
    // bare. An empty id shows as "-" and is not looked up, or it would match other rows without an
    // id.
    std::string text = run.empty() ? std::string("-") : run;
    for (const HistoryRow& other : rows) {
      if (other.readable && !run.empty() && other.summary.header.run == run) {
        text += " (number " + std::to_string(other.number) + ")";
      }
    }
    return text;
  };
  if (IsUndo(row)) line += "; undoes run " + run_named(h.undoes_run);
  if (IsUndo(row) && !h.finishes_run.empty()) line += "; finishes the undo of run " + run_named(h.finishes_run);
  if (!IsUndo(row) && row.readable && !h.finishes_run.empty()) line += "; finishes run " + run_named(h.finishes_run);
  return line + "\n";
}

}  // namespace

CLI::App* AddHistoryCommand(CLI::App& app, HistoryOptions& options) {
  CLI::App* command = app.add_subcommand("history", "list the kept undo journals, newest first");
  command->add_option("journal", options.journal,
                      "the newest journal of the history (default TALLYMAN.UND beside the user file)")
      ->type_name("JOURNAL");
  AddFormatOption(*command, options.format);
  return command;
}

RunEnded RunHistoryCommand(const HistoryOptions& options) {
  const OutputFormat format = options.format;
  CliSession session;
  return RunGuarded(session.run, [&] {
    // Without a journal named, the history beside the BBS's user file.
    std::string named = options.journal;
    // The BBS is loaded only when no journal is named, so a named history can be listed without
    // it. LoadBbs comes first because HistoryBesideTheBbs works from the session it fills.
    if (named.empty()) {
      GoOnOrEnd(session, LoadBbs(session));
      named = HistoryBesideTheBbs(session);
      SayOlderHistoryHere(named);
    }
    const std::string newest = WorkingFilePath(named);
    std::vector<HistoryRow> rows;
    for (int n : KeptJournals(newest)) rows.push_back(ReadRow(HistoryMember(newest, n), n));
    DataOutput out;
    if (format == OutputFormat::Csv) {
      // Written even when there are no rows. The order of these names must match the cells of each
      // row below.
      out.Write(CsvLine(
          {"number", "time", "operation", "field", "amount", "levels", "records", "state", "undoes", "run", "moved"}));
    }
    for (const HistoryRow& row : rows) {
      const JournalHeader& h = row.summary.header;
      const std::string field = row.readable ? FieldWord(h.field) : "";
      const std::string undoes = IsUndo(row) ? h.undoes_run : "";
      switch (format) {
        case OutputFormat::Text: out.Write(TextLine(row, rows)); break;
        case OutputFormat::Csv:
          out.Write(CsvLine({std::to_string(row.number), h.time, WordOf(h.operation), field, AmountOf(row), LevelsOf(row),
                             row.readable ? std::to_string(row.changes.records) : "", row.state, undoes, h.run,
                             row.readable ? PlainDecimal(row.changes.moved) : ""}));
          break;
        case OutputFormat::Html: break;  // not a format this command writes here
        case OutputFormat::Json: {
          nlohmann::ordered_json levels = nlohmann::ordered_json::array();
          for (const std::string& level : h.levels) levels.push_back(Cp437ToUtf8(level));
          nlohmann::ordered_json line{{"number", row.number},
                                      {"time", h.time},
                                      {"operation", WordOf(h.operation)},
                                      {"field", field},
                                      {"amount", AmountOf(row)},
                                      {"levels", levels},
                                      {"records", row.changes.records},
                                      {"state", row.state},
                                      {"undoes", undoes},
                                      {"run", h.run},
                                      {"moved", row.changes.moved}};
          // An indent of -1 keeps each object on one line. With replace, bytes that are not valid
          // UTF-8, as a state's problem text might hold, are substituted instead of making dump
          // throw.
          out.Write(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
          break;
        }
      }
    }
    // Said apart from the data output, so an empty history leaves csv with its heading alone and
    // json with nothing.
    if (rows.empty()) Say("tallyman: the history of " + named + " holds no journal");
    GoOnOrEnd(session, FinishOutput(out));
  });
}

}  // namespace tallyman
