// The commands of the command line: each has its options, the function that
// declares them on the parser (its usage and option table), and the function
// that runs it once they are parsed and checked. Every run returns how the
// process ends; only main() turns that into the exit.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "cli/cli_session.h"
#include "cli/command_options.h"
#include "core/operations.h"
#include "sys/run_time_error.h"

namespace tallyman {

struct LevelsOptions {
  OutputFormat format = OutputFormat::Text;
};

struct ReportOptions {
  Selection selection;
  OutputFormat format = OutputFormat::Text;
  std::string output;
  std::string encoding;   // --encoding=cp437|utf-8 of the text report; empty: by where it goes
  bool no_users = false;  // the html page without its list of users
  bool all_users = false;  // the html page lists every user, however many
  bool no_names = false;   // the html page without names, record numbers and the host path
};

struct TotalsOptions {
  Selection selection;
  OutputFormat format = OutputFormat::Text;
  std::string output;
};

struct ChangeOptions {
  OperationKind kind = OperationKind::Remove;
  std::string field;
  std::string amount_text;
  int32_t amount = 0;
  Selection selection;
  bool dry_run = false;
  bool yes = false;
  bool verbose = false;  // list the records already as the change leaves them too
  bool refuse_if_open = false;
  std::string when_closed;  // --when-closed[=SECONDS] as given
  OutputFormat format = OutputFormat::Text;
  std::string journal;
};

struct UndoOptions {
  std::string journal_in;  // the journal to undo, or the newest of its history
  std::string run_text;    // --run=N as given: journal N of that history; empty when not given
  bool dry_run = false;
  bool yes = false;
  bool verbose = false;  // list every record left alone, and those already as the undo leaves them
  bool refuse_if_open = false;
  std::string when_closed;  // --when-closed[=SECONDS] as given
  OutputFormat format = OutputFormat::Text;
  std::string refused_journal;  // --journal, which undo does not take
  bool finish = false;          // finish the stopped change instead of undoing
  bool with_newer = false;      // undo the newer runs of the history too, newest first, as one
};

struct HistoryOptions {
  std::string journal;  // the newest journal of the history
  OutputFormat format = OutputFormat::Text;
};

CLI::App* AddLevelsCommand(CLI::App& app, LevelsOptions& options);
RunEnded RunLevelsCommand(const LevelsOptions& options);

CLI::App* AddReportCommand(CLI::App& app, ReportOptions& options);
RunEnded RunReportCommand(const ReportOptions& options);

CLI::App* AddTotalsCommand(CLI::App& app, TotalsOptions& options);
RunEnded RunTotalsCommand(const TotalsOptions& options);

// One change command, named and described by its operation's row.
CLI::App* AddChangeCommand(CLI::App& app, const OperationInfo& operation, ChangeOptions& options);
RunEnded RunChangeCommand(ChangeOptions& options);

CLI::App* AddUndoCommand(CLI::App& app, UndoOptions& options);
RunEnded RunUndoCommand(const UndoOptions& options);
// finish: the undo command's steps, finishing a stopped change instead.
CLI::App* AddFinishCommand(CLI::App& app, UndoOptions& options);

CLI::App* AddHistoryCommand(CLI::App& app, HistoryOptions& options);
RunEnded RunHistoryCommand(const HistoryOptions& options);

}  // namespace tallyman
